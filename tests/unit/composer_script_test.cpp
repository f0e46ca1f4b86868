/*
 * Tests the composer's writing side: build_directives turning form values and extra parameters
 * into a directive map, generate_script writing either an sbatch script or a multi-line srun
 * command, srun_command giving the argument list, any_field_set, and validate_form with its
 * messages and the order of its checks. Almost every test builds its form with form_with on top of
 * empty_form, so only the values a case lists are set, and compares against literal expected text.
 * The ShellEnv fixture saves and restores SHELL around the cases that change it. The injection
 * test loads a template whose values carry extra options and shell syntax and checks the script,
 * its read-back, the directive map and the srun arguments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "composer/sbatch_parser.h"
#include "composer/script.h"
#include "result_test_util.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_state.h"
#include "text/text.h"

namespace kelvane {
namespace {

using testing::error_of;

// A form with every value empty and no extra parameter.
ComposerState empty_form() {
    // Starts from the default form so every key exists; only the values are emptied, and the extra
    // parameters of the default form are kept as they come.
    ComposerState s = new_composer_state();
    for (auto& [key, value] : s.values) value.clear();
    return s;
}

// Listed values overwrite or add keys, the extras replace the form's whole list, and srun sets
// only srun_mode, never values["mode"], so the cases passing true expect srun behaviour from the
// flag alone.
ComposerState form_with(const ParamMap& values, std::vector<ExtraParam> extras = {}, bool srun = false) {
    ComposerState s = empty_form();
    for (const auto& [k, v] : values) s.values[k] = v;
    s.extra_params = std::move(extras);
    s.srun_mode = srun;
    return s;
}

// Each case gives a form and the whole directive map it must produce; comparing whole maps means
// any extra or missing key fails the case.
TEST(BuildDirectives, FormAndExtras) {
    struct Case {
        std::string what;
        ParamMap values;
        std::vector<ExtraParam> extras;
        bool srun;
        DirectiveMap expected;
    };
    // Keys map to sbatch option names (ntasks to ntasks-per-node, memory to mem and so on), form
    // values are trimmed, extra values are not, and an extra with the same option name replaces
    // the form's directive.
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
        {"flag with empty value kept, option needing a value dropped, values untrimmed",
         {},
         {{"exclusive", ""}, {"account", ""}, {"comment", "  spaced  "}},
         false,
         {{"exclusive", ""}, {"comment", "  spaced  "}}},
        // sbatch takes these without a value: leaving one out would change
        // the job (a script asking to be held would run).
        {"sbatch's flags and options of optional value, and unknown options, kept without value",
         {},
         {{"hold", ""},
          {"oversubscribe", ""},
          {"contiguous", ""},
          {"no-kill", ""},
          {"nice", ""},
          {"unknown-opt", ""},
          {"begin", ""},
          {"wckey", ""}},
         false,
         {{"hold", ""}, {"oversubscribe", ""}, {"contiguous", ""}, {"no-kill", ""}, {"nice", ""}, {"unknown-opt", ""}}},
        {"extra parameter overrides the form's directive",
         {{"time", "01:00:00"}, {"gpus", "1"}},
         {{"time", "5"}, {"gres", "fpga:1"}},
         false,
         {{"time", "5"}, {"gres", "fpga:1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SCOPED_TRACE adds the case's text to any failure, since the table shares one EXPECT_EQ.
        EXPECT_EQ(build_directives(form_with(c.values, c.extras, c.srun)), c.expected);
    }
}

// Directive lines come out sorted by option name (cpus-per-task first, time last), and the text
// has no final line end.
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
    // Both the flag and the "mode" value are set so the form is switched to srun mode however it
    // is read.
    s.srun_mode = true;
    s.values["mode"] = "srun";
    // In srun mode the text is one shell command continued with backslashes: --pty first, then the
    // options sorted, and a literal $SHELL last; name, output and error are absent in srun mode.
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

// The expected strings pin the exact number of blank lines before each shell section and the lack
// of a final line end, so a change in section spacing fails here first.
TEST(GenerateScript, SectionsAndBlankLines) {
    struct Case {
        std::string what;
        ParamMap values;
        std::vector<ExtraParam> extras;
        std::string expected;
    };
    // Only the last case mixes an extra named "Zed" with lower-case keys: it sorts first because
    // an upper-case byte is smaller than any lower-case one.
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
        // A lone CR would start a line of its own for a reader of the text:
        // it is written as the visible escape (and validate_form refuses it).
        {"init lines kept as written, CR before LF removed, lone CR escaped",
         {{"init", "cmd one\n\n  indented\r\nx\ry\n"}},
         {},
         "#!/bin/bash\n\n\ncmd one\n\n  indented\nx\\ry"},
        {"script path last, as typed", {{"script", " ./run.sh "}}, {}, "#!/bin/bash\n\n ./run.sh "},
        {"a loaded script's interpreter", {{"shebang", "#!/usr/bin/env python3"}}, {}, "#!/usr/bin/env python3"},
        {"an interpreter line that is none", {{"shebang", "python3"}}, {}, "#!/bin/bash"},
        {"an empty interpreter line", {{"shebang", ""}}, {}, "#!/bin/bash"},
        {"a line break in the interpreter line",
         {{"shebang", "#!/bin/sh\n#SBATCH --qos=INJECTED"}},
         {},
         "#!/bin/sh\\n#SBATCH --qos=INJECTED"},
        {"a line break in a directive value",
         {{"partition", "a\n#SBATCH --qos=INJECTED"}},
         {},
         "#!/bin/bash\n#SBATCH --partition=\"a\\\\n#SBATCH --qos=INJECTED\""},
        {"a line break in the script path", {{"script", "run.sh\rrm x"}}, {}, "#!/bin/bash\n\nrun.sh\\rrm x"},
        {"options without a value that sbatch takes so, or does not know",
         {},
         {{"hold", ""}, {"nice", ""}, {"wckey", ""}, {"x-new", ""}},
         "#!/bin/bash\n#SBATCH --hold\n#SBATCH --nice\n#SBATCH --x-new"},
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

// srun_command reads SHELL from the process environment, so each test saves its value in SetUp and
// TearDown puts it back, or unsets it if it was unset, leaving later tests unaffected.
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

// With for_run the real shell path is used, otherwise the literal $SHELL; an unset SHELL or one
// that is not valid UTF-8 gives /bin/bash, while an empty one is passed on empty.
TEST_F(ShellEnv, SrunCommandShell) {
    struct Case {
        std::optional<std::string> shell;  // none: unset
        bool for_run;
        std::string last;
    };
    const Case cases[] = {
        {"/bin/zsh", true, "/bin/zsh"},    {"/bin/zsh", false, "$SHELL"},
        {std::nullopt, true, "/bin/bash"}, {"", true, ""},
        {"/bin/\xff", true, "/bin/bash"},  // not valid UTF-8
    };
    const ComposerState s = form_with({{"nodes", "2"}}, {{"exclusive", ""}}, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shell.value_or("(unset)"));
        if (c.shell) setenv("SHELL", c.shell->c_str(), 1);
        else unsetenv("SHELL");
        // The options sit between "--pty" and the shell in sorted order, so --exclusive comes
        // before --nodes=2; a flag without a value has no "=".
        const std::vector<std::string> expected = {"srun", "--pty", "--exclusive", "--nodes=2", c.last};
        EXPECT_EQ(srun_command(s, c.for_run), expected);
    }
}

// With nothing set only the three fixed arguments remain, and the srun preview keeps its
// continuation layout even for a single option-less line.
TEST(SrunCommand, EmptyFormIsShellOnly) {
    const auto args = srun_command(empty_form(), false);
    EXPECT_EQ(args, (std::vector<std::string>{"srun", "--pty", "$SHELL"}));
    ComposerState s = empty_form();
    s.srun_mode = true;
    EXPECT_EQ(generate_script(s), "srun \\\n  --pty \\\n  $SHELL");
}

// Only the listed fields count, and a field holding white space only, across lines and tabs,
// counts as unset; "name" is set but not in the list.
TEST(AnyFieldSet, WhiteSpaceIsUnset) {
    const std::vector<size_t> mei = {field::MODULES, field::ENV, field::INIT};
    EXPECT_FALSE(any_field_set(form_with({{"modules", " \n "}, {"env", "\t"}}), mei));
    EXPECT_TRUE(any_field_set(form_with({{"init", " x "}}), mei));
    EXPECT_FALSE(any_field_set(form_with({{"name", "x"}}), mei));
}

// Checks run name, script-or-init, time, then memory, and the first failure is the one reported;
// in srun mode the name and script checks are skipped.
TEST(ValidateForm, OrderOfChecks) {
    struct Case {
        std::string what;
        ParamMap values;
        bool srun;
        std::optional<std::string> error;
    };
    // A script path of one blank satisfies the script-or-init rule; the time message quotes the
    // value with tab and quote escaped, as in "1:2:3:4\t\"x".
    const Case cases[] = {
        {"valid with init", {{"name", "a"}, {"init", "echo"}, {"time", "5"}, {"memory", "1G"}}, false, std::nullopt},
        {"valid with white-space script", {{"name", "a"}, {"script", " "}}, false, std::nullopt},
        {"empty name", {{"init", "x"}}, false, "Job name must not be empty"},
        {"name checked before script",
         {{"name", "bad name"}},
         false,
         "Job name contains invalid characters (use letters, digits, dots, underscores, @, colons, +, /, hyphens)"},
        {"neither script nor init", {{"name", "a"}}, false, "Provide a script path or init commands"},
        {"bad time quoted",
         {{"name", "a"}, {"init", "x"}, {"time", "1:2:3:4\t\"x"}},
         false,
         "Invalid time format: \"1:2:3:4\\t\\\"x\""},
        {"bad memory", {{"name", "a"}, {"init", "x"}, {"memory", "4GiB"}}, false, "Invalid memory format: \"4GiB\""},
        {"time before memory",
         {{"name", "a"}, {"init", "x"}, {"time", "x"}, {"memory", "y"}},
         false,
         "Invalid time format: \"x\""},
        {"srun skips name and script", {{"time", "1:2:3:4:5"}}, true, "Invalid time format: \"1:2:3:4:5\""},
        {"srun empty form valid", {}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(validate_form(form_with(c.values, {}, c.srun))), c.error);
    }
}

// Each case names one line that must appear whole among the script's lines, so the rest of the
// script may change freely.
TEST(GenerateScript, DirectivesQuotedShellLinesAsTyped) {
    struct Case {
        std::string what;
        ParamMap values;
        std::vector<ExtraParam> extras;
        std::string line;  // a line the script must hold
    };
    // Directive values holding blanks, quotes, a "#" or white space at the ends are put in double
    // quotes with quotes and backslashes escaped; env, modules, script and init lines are written
    // with the user's own quoting and "$" left for the shell.
    const Case cases[] = {
        {"blanks in a directive", {}, {{"comment", "trial comment"}}, R"(#SBATCH --comment="trial comment")"},
        {"quotes and backslashes in a directive",
         {},
         {{"comment", R"(say "hi" \ it's)"}},
         R"(#SBATCH --comment="say \"hi\" \\ it's")"},
        {"a hash would start a comment", {{"output", "out#1.txt"}}, {}, R"(#SBATCH --output="out#1.txt")"},
        {"spaces an extra value keeps", {}, {{"comment", " x "}}, R"(#SBATCH --comment=" x ")"},
        {"a plain value stays plain", {{"output", "%x-%j.out"}}, {}, "#SBATCH --output=%x-%j.out"},
        // Env Vars, Modules and Script Path are shell text, written as the
        // user typed it (trimmed lines), like the init commands.
        {"a variable is expanded when the job runs",
         {{"env", "OMP_NUM_THREADS=$SLURM_CPUS_PER_TASK"}},
         {},
         "export OMP_NUM_THREADS=$SLURM_CPUS_PER_TASK"},
        {"the user's own quotes", {{"env", "  OTHER='two words'  "}}, {}, "export OTHER='two words'"},
        {"an empty value", {{"env", "E="}}, {}, "export E="},
        {"a bare name", {{"env", "KEEP"}}, {}, "export KEEP"},
        {"module lines as typed", {{"modules", " gcc/12  $EXTRA "}}, {}, "module load gcc/12  $EXTRA"},
        {"a script path with arguments and ~",
         {{"script", "~/jobs/train.sh --epochs 10"}},
         {},
         "~/jobs/train.sh --epochs 10"},
        {"init commands stay commands", {{"init", "echo \"$HOME\" | wc"}}, {}, "echo \"$HOME\" | wc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script = generate_script(form_with(c.values, c.extras));
        const auto lines = text::split_lines(script);
        // find over the split lines matches whole lines only, so a line that merely contains the
        // text does not pass.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << script;
    }
    // The interactive command shown in the preview is written for a shell.
    const ComposerState srun = form_with({{"time", "5"}}, {{"comment", "a b"}}, true);
    // The preview for a shell uses single quotes around a value with a blank.
    EXPECT_EQ(generate_script(srun), "srun \\\n  --pty \\\n  --comment='a b' \\\n  --time=5 \\\n  $SHELL");
    // Index 2 is the first option after "srun" and "--pty", and comment sorts before time, so this
    // is the comment argument, passed to srun with its blank and no quotes.
    EXPECT_EQ(srun_command(srun, false)[2], "--comment=a b");  // the argument itself is not quoted
}

// Every case starts from a name and an init command, so only the listed values can cause a
// failure; the message names the option or field that holds the bad character.
TEST(ValidateForm, RefusesWhatNoLineOrArgumentCanCarry) {
    const ParamMap base = {{"name", "a"}, {"init", "echo"}};
    struct Case {
        std::string what;
        ParamMap values;
        std::vector<ExtraParam> extras;
        bool srun;
        std::optional<std::string> error;
    };
    // A line feed at the end of a form value is trimmed before the check, so only one inside the
    // value is refused; an env line without a valid name is accepted because it reads back as a
    // command.
    const Case cases[] = {
        {"blanks, quotes and shell syntax are fine",
         {{"output", "o 1 \"x\" $y;z"}, {"env", "A=it's a $b"}, {"modules", "m;n"}},
         {{"comment", "a 'b' \\"}},
         false,
         std::nullopt},
        {"a line feed in a form value",
         {{"output", "o\nx"}},
         {},
         false,
         "--output: a value must not hold a line break or NUL character"},
        {"a line feed at the end is trimmed away", {{"output", "o\n"}}, {}, false, std::nullopt},
        {"a carriage return in an extra value",
         {},
         {{"comment", "a\rb"}},
         false,
         "--comment: a value must not hold a line break or NUL character"},
        {"a NUL in an extra value",
         {},
         {{"comment", std::string("a\0b", 3)}},
         false,
         "--comment: a value must not hold a line break or NUL character"},
        {"checked in srun mode too",
         {{"time", "5"}},
         {{"comment", "a\nb"}},
         true,
         "--comment: a value must not hold a line break or NUL character"},
        {"an option name with a blank",
         {},
         {{"comment --x", "1"}},
         false,
         "Invalid option name: \"comment --x\" (letters, digits, underscores and hyphens, starting with a letter)"},
        {"an option name beginning with a dash",
         {},
         {{"-x", ""}},
         false,
         "Invalid option name: \"-x\" (letters, digits, underscores and hyphens, starting with a letter)"},
        // Lines the script reader gives back as it reads them: an export
        // line without a name is a command, an #SBATCH line a directive.
        {"an environment line without a name", {{"env", "A=1\nB C=2\n1X=2"}}, {}, false, std::nullopt},
        {"a carriage return inside an environment line",
         {{"env", "A=1\rB=2"}},
         {},
         false,
         "Env Vars: a line must not hold a carriage return or NUL character"},
        {"a script path with a line feed",
         {{"script", "a\nb"}, {"init", ""}},
         {},
         false,
         "Script Path: a path must not hold a line break or NUL character"},
        {"an #SBATCH line among the init commands", {{"init", "echo\n  #SBATCH --comment=x"}}, {}, false, std::nullopt},
        {"a carriage return inside an init line",
         {{"init", "echo a\r#SBATCH --qos=x"}},
         {},
         false,
         "Init Cmds: a line must not hold a carriage return or NUL character"},
        {"a NUL in a module line",
         {{"modules", std::string("gcc\0x", 5)}},
         {},
         false,
         "Modules: a line must not hold a carriage return or NUL character"},
        {"a line break in the interpreter line",
         {{"shebang", "#!/bin/sh\n#SBATCH --qos=x"}},
         {},
         false,
         "The #! line must not hold a line break or NUL character"},
        {"hidden fields are not checked in srun mode",
         {{"env", "B C=1"}, {"init", "#SBATCH -N 2"}},
         {},
         true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamMap values = base;
        // Case values override the base ones, so a case can empty init, as the script-path case
        // does.
        for (const auto& [k, v] : c.values) values[k] = v;
        EXPECT_EQ(error_of(validate_form(form_with(values, c.extras, c.srun))), c.error);
    }
}

// The words a value that tries to add options of its own is made of.
constexpr const char* INJECTION = "/tmp/o2.txt --comment=INJECTED --export=ALL,RT_INJECTED=1";

// load_params turns keys with the "extra." prefix into extra parameters, so the template reaches
// every form field, shell section and extra option, including one whose name itself carries an
// option.
TEST(Injection, NoValueAddsAnOptionOrACommand) {
    // The injection in every kind of value a template can set.
    const std::string injection = INJECTION;
    const ParamMap tpl = {
        {"name", "inj"},
        {"partition", injection},
        {"time", injection},
        {"nodes", injection},
        {"ntasks", injection},
        {"cpus", injection},
        {"memory", injection},
        {"gpus", injection},
        {"output", injection},
        {"error", injection},
        {"script", injection + "; touch /tmp/RT_RAN"},
        {"modules", injection + "\n$(touch /tmp/RT_RAN)"},
        {"env", "OTHER=" + injection + "; touch /tmp/RT_RAN"},
        {"init", "echo run"},
        {"extra.account", injection},
        {"extra.comment", "x\" " + injection},
        {"extra.qos --comment=INJECTED", "1"},
    };
    // The expected option names, in sorted order; the extra whose name holds a blank has no entry,
    // so neither the script nor the map may carry it.
    const std::vector<std::string> options = {"account",   "comment", "cpus-per-task", "error",           "gres",
                                              "job-name",  "mem",     "nodes",         "ntasks-per-node", "output",
                                              "partition", "time"};
    ComposerState s = new_composer_state();
    load_params(s, tpl);

    // The script: one sbatch word per directive line, read back whole.
    const std::string script = generate_script(s);
    std::vector<std::string> seen;
    // sbatch_words must see exactly one word per directive line; a value split into several words
    // would have added options of its own.
    for (std::string_view line : text::split_lines(script)) {
        if (line.rfind("#SBATCH ", 0) != 0) continue;
        const auto words = sbatch_words(line.substr(8));
        ASSERT_EQ(words.size(), 1u) << line;
        // Drops the leading "--" and everything from "=" on, leaving the option name; a word
        // without "=" would keep the whole rest.
        seen.push_back(words[0].substr(2, words[0].find('=') - 2));
    }
    EXPECT_EQ(seen, options);
    const ParamMap back = parse_batch_script(script);
    // The value comes back exactly as set, blanks and all, and no "export" extra appears, so the
    // --export text never became an option.
    EXPECT_EQ(back.at("output"), injection);
    EXPECT_EQ(back.at("extra.comment"), "x\" " + injection);
    EXPECT_EQ(back.count("extra.export"), 0u);
    // The shell lines are the user's own text, written and read back as
    // typed; none of them adds a directive.
    EXPECT_EQ(back.at("env"), "OTHER=" + injection + "; touch /tmp/RT_RAN");
    // Shell sections are read back as typed, with the "$(...)" line still a module line rather
    // than run text.
    EXPECT_EQ(back.at("modules"), injection + "\n$(touch /tmp/RT_RAN)");
    const std::string init = back.at("init");
    // The script path is the last body line, so the text after the final line end is the path with
    // its appended command.
    EXPECT_EQ(init.substr(init.rfind('\n') + 1), injection + "; touch /tmp/RT_RAN");

    // The sbatch arguments: one per option, each value whole.
    const DirectiveMap directives = build_directives(s);
    std::vector<std::string> keys;
    for (const auto& [key, value] : sorted_directives(directives)) {
        keys.push_back(key);
        // job-name is the template's "inj", gres carries the "gpu:" prefix and comment its quote
        // prefix; every other option must hold the injection whole.
        if (key != "job-name" && key != "gres" && key != "comment") {
            EXPECT_EQ(value, injection) << key;
        }
    }
    EXPECT_EQ(keys, options);
    EXPECT_EQ(directives.at("gres"), "gpu:" + injection);

    // The interactive srun arguments: "srun", "--pty", one per option, the shell.
    load_params(s, {{"mode", "srun"}});
    const std::vector<std::string> args = srun_command(s, true);
    // Besides one argument per directive there are "srun", "--pty" and the shell, hence three
    // more; the loop skips the first two and the last.
    ASSERT_EQ(args.size(), build_directives(s).size() + 3);
    for (size_t i = 2; i + 1 < args.size(); ++i) {
        const size_t eq = args[i].find('=');
        // Every middle argument must be "--", a valid option name, "=", then one of the three
        // values the directives hold.
        EXPECT_TRUE(is_option_name(args[i].substr(2, eq - 2))) << args[i];
        const std::string value = args[i].substr(eq + 1);
        EXPECT_TRUE(value == injection || value == "gpu:" + injection || value == "x\" " + injection) << args[i];
    }

    // And the form is refused for its option name that is no option.
    s.values["time"] = "5";  // checked before the option names
    // Valid time and memory values let validation get past those earlier checks, so the reported
    // error is the one for the extra's option name, shown without its "extra." prefix.
    s.values["memory"] = "1G";
    EXPECT_EQ(error_of(validate_form(s)),
              "Invalid option name: \"qos --comment=INJECTED\" (letters, digits, "
              "underscores and hyphens, starting with a letter)");
}

}  // namespace
}  // namespace kelvane
