#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tabs/composer/composer_state.h"
#include "tabs/composer/script.h"

namespace kelvane {
namespace {

// A form with every value empty and no extra parameter.
ComposerState empty_form() {
    ComposerState s = new_composer_state();
    for (auto& [key, value] : s.values) value.clear();
    return s;
}

ComposerState form_with(const ParamMap& values, std::vector<ExtraParam> extras = {}, bool srun = false) {
    ComposerState s = empty_form();
    for (const auto& [k, v] : values) s.values[k] = v;
    s.extra_params = std::move(extras);
    s.srun_mode = srun;
    return s;
}

TEST(BuildDirectives, FormAndExtras) {
    struct Case {
        std::string what;
        ParamMap values;
        std::vector<ExtraParam> extras;
        bool srun;
        DirectiveMap expected;
    };
    const Case cases[] = {
        {"nothing set", {}, {}, false, {}},
        {"values are trimmed, white space only gives nothing",
         {{"time", "  02:00:00 "}, {"nodes", " \t "}, {"partition", "\u00a0gpu\u00a0"}},
         {},
         false,
         {{"time", "02:00:00"}, {"partition", "gpu"}}},
        {"gpus get the gpu: prefix", {{"gpus", " 2 "}}, {}, false, {{"gres", "gpu:2"}}},
        {"gpus with a type", {{"gpus", "a100:2"}}, {}, false, {{"gres", "gpu:a100:2"}}},
        {"gpu: prefix is doubled, not inspected", {{"gpus", "gpu:1"}}, {}, false, {{"gres", "gpu:gpu:1"}}},
        {"form keys map to sbatch options",
         {{"ntasks", "4"}, {"cpus", "2"}, {"memory", "8G"}, {"name", "n"}, {"output", "o"}, {"error", "e"}},
         {},
         false,
         {{"ntasks-per-node", "4"},
          {"cpus-per-task", "2"},
          {"mem", "8G"},
          {"job-name", "n"},
          {"output", "o"},
          {"error", "e"}}},
        {"srun mode leaves out name, output and error",
         {{"name", "n"}, {"output", "o"}, {"error", "e"}, {"time", "5"}},
         {{"account", "a"}},
         true,
         {{"time", "5"}, {"account", "a"}}},
        {"flag with empty value kept, non-flag dropped, values untrimmed",
         {},
         {{"exclusive", ""}, {"account", ""}, {"comment", "  spaced  "}, {"unknown-opt", ""}},
         false,
         {{"exclusive", ""}, {"comment", "  spaced  "}}},
        {"extra parameter overrides the form's directive",
         {{"time", "01:00:00"}, {"gpus", "1"}},
         {{"time", "5"}, {"gres", "fpga:1"}},
         false,
         {{"time", "5"}, {"gres", "fpga:1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build_directives(form_with(c.values, c.extras, c.srun)), c.expected);
    }
}

TEST(GenerateScript, DefaultFormIsTheWorkedExample) {
    ComposerState s = new_composer_state();
    EXPECT_EQ(generate_script(s),
              "#!/bin/bash\n"
              "#SBATCH --cpus-per-task=1\n"
              "#SBATCH --error=%x-%j.err\n"
              "#SBATCH --job-name=my_job\n"
              "#SBATCH --mem=4G\n"
              "#SBATCH --nodes=1\n"
              "#SBATCH --ntasks-per-node=1\n"
              "#SBATCH --output=%x-%j.out\n"
              "#SBATCH --time=01:00:00");
    s.srun_mode = true;
    s.values["mode"] = "srun";
    EXPECT_EQ(generate_script(s),
              "srun \\\n"
              "  --pty \\\n"
              "  --cpus-per-task=1 \\\n"
              "  --mem=4G \\\n"
              "  --nodes=1 \\\n"
              "  --ntasks-per-node=1 \\\n"
              "  --time=01:00:00 \\\n"
              "  $SHELL");
}

TEST(GenerateScript, SectionsAndBlankLines) {
    struct Case {
        std::string what;
        ParamMap values;
        std::vector<ExtraParam> extras;
        std::string expected;
    };
    const Case cases[] = {
        {"empty form", {}, {}, "#!/bin/bash"},
        {"white-space modules give the blank line only", {{"modules", "  \n\t"}}, {}, "#!/bin/bash\n"},
        {"modules trimmed, empty lines dropped",
         {{"modules", " gcc \n\n openmpi\r\n"}},
         {},
         "#!/bin/bash\n\nmodule load gcc\nmodule load openmpi"},
        {"env without modules gives two blank lines",
         {{"env", "A=1\n  B=2  \n"}},
         {},
         "#!/bin/bash\n\n\nexport A=1\nexport B=2"},
        {"init lines kept as written, CR before LF removed, lone CR kept",
         {{"init", "cmd one\n\n  indented\r\nx\ry\n"}},
         {},
         "#!/bin/bash\n\n\ncmd one\n\n  indented\nx\ry"},
        {"script path last, untrimmed",
         {{"script", " ./run.sh"}},
         {},
         "#!/bin/bash\n\n ./run.sh"},
        {"all sections with a flag and a directive sorted by key bytes",
         {{"modules", "m"}, {"env", "E=1"}, {"init", "i"}, {"script", "s.sh"}, {"time", "5"}},
         {{"exclusive", ""}, {"Zed", "z"}},
         "#!/bin/bash\n#SBATCH --Zed=z\n#SBATCH --exclusive\n#SBATCH --time=5\n\nmodule load m\n\nexport "
         "E=1\n\ni\n\ns.sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(generate_script(form_with(c.values, c.extras)), c.expected);
    }
}

class ShellEnv : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("SHELL")) saved_ = v;
    }
    void TearDown() override {
        if (saved_) setenv("SHELL", saved_->c_str(), 1);
        else unsetenv("SHELL");
    }
    std::optional<std::string> saved_;
};

TEST_F(ShellEnv, SrunCommandShell) {
    struct Case {
        std::optional<std::string> shell;  // none: unset
        bool for_run;
        std::string last;
    };
    const Case cases[] = {
        {"/bin/zsh", true, "/bin/zsh"},
        {"/bin/zsh", false, "$SHELL"},
        {std::nullopt, true, "/bin/bash"},
        {"", true, ""},
        {"/bin/\xff", true, "/bin/bash"},  // not valid UTF-8
    };
    const ComposerState s = form_with({{"nodes", "2"}}, {{"exclusive", ""}}, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell.value_or("(unset)"));
        if (c.shell) setenv("SHELL", c.shell->c_str(), 1);
        else unsetenv("SHELL");
        const std::vector<std::string> expected = {"srun", "--pty", "--exclusive", "--nodes=2", c.last};
        EXPECT_EQ(srun_command(s, c.for_run), expected);
    }
}

TEST(SrunCommand, EmptyFormIsShellOnly) {
    const auto args = srun_command(empty_form(), false);
    EXPECT_EQ(args, (std::vector<std::string>{"srun", "--pty", "$SHELL"}));
    ComposerState s = empty_form();
    s.srun_mode = true;
    EXPECT_EQ(generate_script(s), "srun \\\n  --pty \\\n  $SHELL");
}

TEST(AnyFieldSet, WhiteSpaceIsUnset) {
    const std::vector<size_t> mei = {field::MODULES, field::ENV, field::INIT};
    EXPECT_FALSE(any_field_set(form_with({{"modules", " \n "}, {"env", "\t"}}), mei));
    EXPECT_TRUE(any_field_set(form_with({{"init", " x "}}), mei));
    EXPECT_FALSE(any_field_set(form_with({{"name", "x"}}), mei));
}

TEST(ValidateForm, OrderOfChecks) {
    struct Case {
        std::string what;
        ParamMap values;
        bool srun;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"valid with init", {{"name", "a"}, {"init", "echo"}, {"time", "5"}, {"memory", "1G"}}, false, std::nullopt},
        {"valid with white-space script", {{"name", "a"}, {"script", " "}}, false, std::nullopt},
        {"empty name", {{"init", "x"}}, false, "Job name must not be empty"},
        {"name checked before script", {{"name", "bad name"}}, false,
         "Job name contains invalid characters (use letters, digits, dots, underscores, @, colons, +, /, hyphens)"},
        {"neither script nor init", {{"name", "a"}}, false, "Provide a script path or init commands"},
        {"bad time quoted", {{"name", "a"}, {"init", "x"}, {"time", "1:2:3:4\t\"x"}}, false,
         "Invalid time format: \"1:2:3:4\\t\\\"x\""},
        {"bad memory", {{"name", "a"}, {"init", "x"}, {"memory", "4GiB"}}, false,
         "Invalid memory format: \"4GiB\""},
        {"time before memory", {{"name", "a"}, {"init", "x"}, {"time", "x"}, {"memory", "y"}}, false,
         "Invalid time format: \"x\""},
        {"srun skips name and script", {{"time", "1:2:3:4:5"}}, true, "Invalid time format: \"1:2:3:4:5\""},
        {"srun empty form valid", {}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(validate_form(form_with(c.values, {}, c.srun)), c.error);
    }
}

}  // namespace
}  // namespace kelvane
