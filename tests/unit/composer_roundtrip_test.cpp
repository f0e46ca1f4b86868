// Reading back a generated script: for forms drawn at random,
// parse_batch_script(generate_script(form)) must give what the generator's
// sections say, computed here section by section from the form.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sbatch_parser.h"
#include "tabs/composer/composer_state.h"
#include "tabs/composer/script.h"
#include "text.h"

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

ComposerState random_form(std::mt19937& rng) {
    ComposerState s = new_composer_state();
    const std::vector<std::string> single = {"", " ", "\t", "1", " 2 ", "01:00:00", "4G", "x y", "\u00a0gpu\u00a0",
                                             "a=b", "#not-a-comment", "%x-%j.out"};
    const std::vector<std::string> gpus = {"", "1", " a100:2 ", "gpu:1", "gpu", "gpu:", "  "};
    for (const char* key : {"partition", "time", "nodes", "ntasks", "cpus", "memory", "name", "output", "error"})
        s.values[key] = pick(rng, single);
    s.values["gpus"] = pick(rng, gpus);
    s.values["modules"] = lines_from(rng, {"gcc", " openmpi/4 ", "", "  ", "cuda 12"});
    s.values["env"] = lines_from(rng, {"A=1", " B_2=x y ", "NOVALUE", "C=", "1X=2", "", " ", "D =1", "_u=\u00e9"});
    s.values["init"] = lines_from(rng, {"echo hi", "  indented", "trailing   ", "", "   ", "\tsrun ./a.out",
                                        "python train.py --lr=0.1"});
    s.values["script"] = pick(rng, std::vector<std::string>{"", "", "./run.sh", "job.sh  ", "  ./x"});
    s.srun_mode = rng() % 5 == 0;
    s.values["mode"] = s.srun_mode ? "srun" : "sbatch";

    const std::vector<std::string> extra_keys = {"account", "qos", "exclusive", "requeue", "comment", "time",
                                                 "gres", "ntasks", "J", "n", "mail-type", "test-only"};
    const std::vector<std::string> extra_values = {"", "v", "  spaced  ", "a b", "   ", "gpu:1"};
    const size_t extras = std::uniform_int_distribution<size_t>(0, 3)(rng);
    for (size_t i = 0; i < extras; ++i) {
        const std::string& key = pick(rng, extra_keys);
        bool present = false;
        for (const auto& e : s.extra_params) present |= e.key == key;
        if (!present) s.extra_params.push_back({key, pick(rng, extra_values)});
    }
    return s;
}

// What "name=value" env lines look like to the reader: a name (letter or
// underscore, then letters, digits, underscores), "=", at least one more
// character.
bool is_env_setting(std::string_view line) {
    auto name_char = [](char c, bool first) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
    };
    size_t i = 0;
    while (i < line.size() && name_char(line[i], i == 0)) ++i;
    return i > 0 && i < line.size() && line[i] == '=' && i + 1 < line.size();
}

ParamMap expected_readback(const ComposerState& s) {
    ParamMap want = {{"mode", "sbatch"}};
    for (const char* k : {"name", "partition", "time", "nodes", "ntasks", "cpus", "memory", "gpus", "script",
                          "output", "error", "modules", "env", "init"})
        want[k] = "";

    if (s.srun_mode) {
        want["init"] = generate_script(s);  // every argument line is a body line
        return want;
    }

    // In line order: a later line for the same form key wins.
    for (const auto& [key, raw] : sorted_directives(build_directives(s))) {
        const std::string value(text::trim(raw));
        std::string form_key;
        for (const auto& [option, k] : OPTION_ALIASES)
            if (option == key) form_key = k;
        if (!form_key.empty()) {
            want[form_key] = value;
        } else if (key == "gres") {
            want["gpus"] = value.size() >= 4 && value.rfind("gpu:", 0) == 0 ? value.substr(4) : value;
        } else {
            want["extra." + key] = value;
        }
    }

    // The body as the generator lays it out: "" marks a blank line.
    std::vector<std::string> modules, env, body;
    bool body_started = false;
    auto add_body = [&](std::string line) {
        if (line.empty() && !body_started) return;  // blanks before the first body line are dropped
        body_started = true;
        body.push_back(std::move(line));
    };
    const std::string modules_text = field_value(s, field::MODULES);
    for (auto line : text::split_lines(modules_text))
        if (!text::trim(line).empty()) modules.emplace_back(text::trim(line));
    const std::string env_text = field_value(s, field::ENV);
    if (!env_text.empty()) {
        add_body("");
        for (auto line : text::split_lines(env_text)) {
            const std::string setting(text::trim(line));
            if (setting.empty()) continue;
            if (is_env_setting(setting)) env.push_back(setting);
            else add_body("export " + setting);
        }
    }
    const std::string init = field_value(s, field::INIT);
    if (!init.empty()) {
        add_body("");
        for (auto line : text::split_lines(init)) add_body(std::string(text::trim_end(line)));
    }
    if (const std::string script = field_value(s, field::SCRIPT); !script.empty()) {
        add_body("");
        add_body(std::string(text::trim_end(script)));
    }
    while (!body.empty() && body.back().empty()) body.pop_back();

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
        ASSERT_EQ(parse_batch_script(script), expected_readback(form)) << "case " << i;
    }
}

}  // namespace
}  // namespace kelvane
