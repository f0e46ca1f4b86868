// Any bytes as a template file, and as a script resubmitted with them: no
// crash, and a value holding a line break or NUL never reaches the form: a
// loaded form's script has exactly one "#SBATCH" line per option before its
// body, and no line of it holds a carriage return or NUL.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "composer/sbatch_parser.h"
#include "composer/script.h"
#include "composer/templates.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_state.h"
#include "text/text.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

// A template directory of its own for the process, named by the
// environment as the program reads it.
const std::string& template_dir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvane-fuzz-tpl-XXXXXX";
        require(::mkdtemp(path.data()) != nullptr);
        ::setenv("KELVANE_TEMPLATES_DIR", path.c_str(), 1);
        return path;
    }();
    return dir;
}

void check_form(const kelvane::ComposerState& state) {
    if (state.srun_mode) return;
    const std::string script = kelvane::generate_script(state);
    // The directives stand between the "#!" line and the first blank line
    // (a body line may itself be an "#SBATCH" line the user kept).
    const auto lines = kelvane::text::split_lines(script);
    size_t directives = 0;
    for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
        require(kelvane::text::starts_with(lines[i], "#SBATCH "));
        ++directives;
    }
    for (std::string_view line : lines)
        require(line.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos);
    require(directives == kelvane::build_directives(state).size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string& dir = template_dir();
    {
        std::ofstream out(dir + "/fuzz.json", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    kelvane::ComposerState state = kelvane::new_composer_state();
    if (auto params = kelvane::read_template("fuzz")) {
        require(kelvane::check_param_values(*params).has_value());
        kelvane::load_params(state, *params);
        check_form(state);
    }

    // The same bytes as the script of a job being resubmitted.
    kelvane::ComposerState again = kelvane::new_composer_state();
    const kelvane::ParamMap before = again.values;
    const auto loaded = kelvane::load_resubmission(again, {{"name", "fuzz"}}, bytes);
    if (loaded) check_form(again);
    else require(again.values == before);
    return 0;
}
