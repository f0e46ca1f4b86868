// Reading back a generated script: for forms drawn at random, with values
// full of quotes, blanks and shell syntax, parse_batch_script(
// generate_script(form)) must give what the generator's sections say,
// computed here section by section from the form.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "composer/sbatch_parser.h"
#include "composer/script.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_state.h"
#include "text/text.h"

namespace kelvane {
namespace {

template <typename T>
const T& pick(std::mt19937& rng, const std::vector<T>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

// Several lines from a pool, joined with "\n" or "\r\n", sometimes with a
// final line end.
std::string lines_from(std::mt19937& rng, const std::vector<std::string>& pool) {
    const size_t n = std::uniform_int_distribution<size_t>(0, 4)(rng);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += rng() % 4 == 0 ? "\r\n" : "\n";
        out += pick(rng, pool);
    }
    if (n > 0 && rng() % 3 == 0) out += "\n";
    return out;
}

// Values with everything a shell or sbatch reads specially: blanks, both
// quotes, "$", ";", backslashes, "#", tabs, white space at the ends, and a
// value that tries to add options of its own.
const std::vector<std::string> HOSTILE = {
    "x y",
    "it's",
    "say \"hi\"",
    "$HOME;ls",
    "back\\slash",
    "\\",
    "\"",
    "'",
    "a#b",
    "#",
    "-x",
    "tab\there",
    "\u00e9 \u00fc",
    "$(id)",
    "`id`",
    "a'\\''b",
    "\"\\\"",
    "--comment=INJECTED --export=ALL,RT_INJECTED=1",
};

ComposerState random_form(std::mt19937& rng) {
    ComposerState s = new_composer_state();
    std::vector<std::string> single = {
        "", " ", "\t", "1", " 2 ", "01:00:00", "4G", "\u00a0gpu\u00a0", "a=b", "#not-a-comment", "%x-%j.out"};
    single.insert(single.end(), HOSTILE.begin(), HOSTILE.end());
    const std::vector<std::string> gpus = {"", "1", " a100:2 ", "gpu:1", "gpu", "gpu:", "  ", "a b", "'1'"};
    for (const char* key : {"partition", "time", "nodes", "ntasks", "cpus", "memory", "name", "output", "error"})
        s.values[key] = pick(rng, single);
    s.values["gpus"] = pick(rng, gpus);

    // Module names joined by single blanks; environment settings of valid
    // names (a bare name included); init lines that are commands.
    std::vector<std::string> modules = {"gcc", " openmpi/4 ", "", "  ", "cuda 12"};
    for (const auto& v : HOSTILE)
        if (v.find('\t') == std::string::npos && v.find(' ') == std::string::npos) modules.push_back(v);
    s.values["modules"] = lines_from(rng, modules);
    std::vector<std::string> env = {"A=1", " B_2=x y ", "NOVALUE", "C=", "C= ", "", " ", "_u=\u00e9", "D=a=b"};
    for (const auto& v : HOSTILE) env.push_back("V=" + v);
    s.values["env"] = lines_from(rng, env);
    s.values["init"] =
        lines_from(rng, {"echo hi", "  indented", "trailing   ", "", "   ", "\tsrun ./a.out",
                         "python train.py --lr=0.1", "echo \"$HOME\"; ls -l | wc", "printf '%s\\n' 'a b' # note"});
    std::vector<std::string> scripts = {"", "", "./run.sh", "job.sh  ", "  ./x", "./my job.sh", "x;rm -rf ~"};
    scripts.insert(scripts.end(), HOSTILE.begin(), HOSTILE.end());
    s.values["script"] = pick(rng, scripts);
    s.srun_mode = rng() % 5 == 0;
    s.values["mode"] = s.srun_mode ? "srun" : "sbatch";

    const std::vector<std::string> extra_keys = {"account", "qos",    "exclusive", "requeue", "comment",   "time",
                                                 "gres",    "ntasks", "J",         "n",       "mail-type", "test-only",
                                                 "hold",    "nice",   "no-kill",   "clust",   "wckey"};
    std::vector<std::string> extra_values = {"", "v", "  spaced  ", "   ", "gpu:1", "\u00a0x\u00a0", " #"};
    extra_values.insert(extra_values.end(), HOSTILE.begin(), HOSTILE.end());
    const size_t extras = std::uniform_int_distribution<size_t>(0, 3)(rng);
    for (size_t i = 0; i < extras; ++i) {
        const std::string& key = pick(rng, extra_keys);
        bool present = false;
        for (const auto& e : s.extra_params) present |= e.key == key;
        if (!present) s.extra_params.push_back({key, pick(rng, extra_values)});
    }
    return s;
}

// What the reader must give back for a form, section by section.
ParamMap expected_readback(const ComposerState& s) {
    ParamMap want = {{"mode", "sbatch"}};
    for (const char* k : {"name", "partition", "time", "nodes", "ntasks", "cpus", "memory", "gpus", "script", "output",
                          "error", "modules", "env", "init"})
        want[k] = "";

    if (s.srun_mode) {
        want["init"] = generate_script(s);  // every argument line is a body line
        return want;
    }

    // Values come back exactly as the directive map holds them.
    for (const auto& [key, value] : sorted_directives(build_directives(s))) {
        // An option name fills its form field; a one-letter key written
        // as "--J" is no option of sbatch and stays an extra.
        std::string form_key;
        for (const auto& [option, k] : OPTION_ALIASES)
            if (option == key && option.size() > 1) form_key = k;
        if (!form_key.empty()) {
            want[form_key] = value;
        } else if (key == "gres" && value.size() > 4 && value.rfind("gpu:", 0) == 0) {
            want["gpus"] = value.substr(4);
        } else {
            want["extra." + key] = value;
        }
    }

    // The shell lines in the order the generator writes them ("" marks a
    // blank line), then read as the reader reads them: before the first
    // command blank and comment lines are dropped; module lines go back to
    // their field until another command came, variable lines until a
    // command other than those two came, each only when it is a whole
    // shell line; from the first other command on every line is body, as
    // written.
    std::vector<std::string> shell_lines;
    const std::string modules_text = field_value(s, field::MODULES);
    const std::string env_text = field_value(s, field::ENV);
    const std::string init = field_value(s, field::INIT);
    const std::string path = field_value(s, field::SCRIPT);
    for (auto line : text::split_lines(modules_text))
        if (!text::trim(line).empty()) shell_lines.push_back("module load " + std::string(text::trim(line)));
    if (!env_text.empty()) {
        shell_lines.emplace_back();
        for (auto line : text::split_lines(env_text))
            if (!text::trim(line).empty()) shell_lines.push_back("export " + std::string(text::trim(line)));
    }
    if (!init.empty()) {
        shell_lines.emplace_back();
        for (auto line : text::split_lines(init)) shell_lines.emplace_back(line);
    }
    if (!path.empty()) {
        shell_lines.emplace_back();
        shell_lines.push_back(path);
    }

    std::vector<std::string> modules, env, body;
    for (const std::string& line : shell_lines) {
        const std::string_view t = text::trim(line);
        if (!body.empty()) {
            body.push_back(line);
        } else if (t.empty() || t.front() == '#') {
            continue;
        } else if (!is_whole_shell_line(t)) {
            body.push_back(line);
        } else if (env.empty() && text::starts_with(line, "module load ")) {
            modules.emplace_back(t.substr(12));
        } else if (const size_t eq = t.find('='); text::starts_with(line, "export ") && eq != std::string_view::npos &&
                                                  is_variable_name(t.substr(7, eq - 7)) && eq + 1 < t.size()) {
            env.emplace_back(t.substr(7));
        } else {
            body.push_back(line);
        }
    }
    while (!body.empty() && text::trim(body.back()).empty()) body.pop_back();

    want["shebang"] = "#!/bin/bash";
    want["modules"] = text::join(modules, "\n");
    want["env"] = text::join(env, "\n");
    want["init"] = text::join(body, "\n");
    return want;
}

TEST(ReadBack, GeneratedScriptsParseBackToTheForm) {
    std::mt19937 rng(20261214);
    for (int i = 0; i < 4000; ++i) {
        const ComposerState form = random_form(rng);
        const std::string script = generate_script(form);
        SCOPED_TRACE(script);

        // Every directive line is one argument for sbatch: no value adds
        // another option.
        for (auto line : text::split_lines(script)) {
            if (line.rfind("#SBATCH ", 0) != 0) continue;
            ASSERT_EQ(sbatch_words(line.substr(8)).size(), 1u) << line;
        }

        const ParamMap got = parse_batch_script(script);
        ASSERT_EQ(got, expected_readback(form)) << "case " << i;
    }
}

// A script written by hand, loaded into the form, is written back with
// every option it asked for, under the name sbatch reads it by, and that
// text reads back to the same form.
TEST(ReadBack, HandWrittenDirectivesAreWrittenBackAsSbatchReadThem) {
    struct Case {
        std::string directives;
        std::vector<std::string> lines;  // the directive lines written back
    };
    const Case cases[] = {
        {"#SBATCH -b now+1hour", {"#SBATCH --begin=now+1hour"}},
        {"#SBATCH -k -s", {"#SBATCH --no-kill", "#SBATCH --oversubscribe"}},
        {"#SBATCH -N1 -Jname -t10", {"#SBATCH --job-name=name", "#SBATCH --nodes=1", "#SBATCH --time=10"}},
        {"#SBATCH -Hk", {"#SBATCH --hold", "#SBATCH --no-kill"}},
        {"#SBATCH --hold\n#SBATCH --contiguous --requeue",
         {"#SBATCH --contiguous", "#SBATCH --hold", "#SBATCH --requeue"}},
        {"#SBATCH --exclusive=user --nice", {"#SBATCH --exclusive=user", "#SBATCH --nice"}},
        {"#SBATCH --wait --parsable --future-flag", {"#SBATCH --future-flag", "#SBATCH --parsable", "#SBATCH --wait"}},
        {"#SBATCH--comment=glued", {"#SBATCH --comment=glued"}},
        {"#SBATCH -G 1 --gres=gpu:tesla:1", {"#SBATCH --gpus=1", "#SBATCH --gres=gpu:tesla:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directives);
        ComposerState s = new_composer_state();
        ASSERT_TRUE(load_script_params(s, parse_batch_script("#!/bin/bash\n" + c.directives + "\nsrun work\n")));
        const std::string script = generate_script(s);
        std::vector<std::string> lines;
        for (auto line : text::split_lines(script))
            if (text::starts_with(line, "#SBATCH")) lines.emplace_back(line);
        EXPECT_EQ(lines, c.lines) << script;

        ComposerState again = new_composer_state();
        ASSERT_TRUE(load_script_params(again, parse_batch_script(script)));
        EXPECT_EQ(again.values, s.values);
        EXPECT_EQ(again.extra_params, s.extra_params);
    }
}

}  // namespace
}  // namespace kelvane
