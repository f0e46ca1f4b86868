/*
 * Stores job templates as JSON files of string keys and values, one file per template, and
 * supplies a fixed set of built-in templates. The directory is KELVANE_TEMPLATES_DIR when set and
 * valid UTF-8, else "kelvane/templates" under the config directory. Each public function that
 * takes a name runs it through validate_template_name first and builds "<trimmed name>.json" from
 * the result. save_template writes the keys in byte order through template_json, and read_template
 * accepts only a UTF-8 JSON object, without a byte-order mark, whose values are all strings and
 * pass check_param_values. seed_builtin_templates writes the built-ins only while the directory
 * holds no ".json" entry.
 */
#include "composer/templates.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "composer/form.h"
#include "sys/directory.h"
#include "sys/file_write.h"
#include "sys/os_error.h"
#include "sys/regular_file.h"
#include "text/config_dir.h"
#include "text/pattern.h"
#include "text/text.h"

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// Nothing is checked here, so the name must already have passed validate_template_name.
fs::path template_path(const std::string& trimmed_name) { return templates_dir() / (trimmed_name + ".json"); }

// A JSON string: quote and backslash escaped, \b \f \n \r \t, other
// controls as \u00xx, everything else as UTF-8 unchanged (invalid UTF-8,
// which a form value should never hold, becomes U+FFFD instead of failing).
void append_json_string(std::string& out, const std::string& s) {
    // Dumping a lone string yields only the quoted, escaped string, so it can stand as a key or a
    // value.
    out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Text after the last "." when that dot is not the first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    // Examples: "a.json" gives "json", ".json" gives none (its dot is first), "a." gives an empty
    // extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// The largest template file read; a template is a few hundred bytes.
constexpr size_t MAX_TEMPLATE_BYTES = size_t(1) << 20;

}  // namespace

fs::path templates_dir_from(const char* env_value, const std::optional<fs::path>& config) {
    // An environment value that is not valid UTF-8 is ignored. Without a config directory the
    // result is the relative path "./kelvane/templates".
    if (env_value && text::is_valid_utf8(env_value)) return fs::path(env_value);
    return (config ? *config : fs::path(".")) / "kelvane" / "templates";
}

fs::path templates_dir() {
    const std::optional<std::string> config = config_dir();
    return templates_dir_from(std::getenv("KELVANE_TEMPLATES_DIR"),
                              config ? std::optional<fs::path>(*config) : std::nullopt);
}

Result<std::string> validate_template_name(std::string_view input) {
    // The first character must be a letter or digit. The trim runs before the match, so "  my job
    // " is accepted as "my job", but a name starting with a hyphen is refused.
    static const Regex TEMPLATE_NAME_PATTERN(R"(^[a-zA-Z0-9][a-zA-Z0-9_ -]*$)");
    const std::string_view name = text::trim(input);
    if (name.empty()) return failure("Template name must not be empty");
    if (!TEMPLATE_NAME_PATTERN.is_match(name))
        return failure("Invalid template name: " + text::quoted(name) +
                       " (only letters, digits, underscores, hyphens, spaces)");
    // The length is counted in bytes after trimming and only once the pattern matched.
    if (name.size() > 100) return failure("Template name too long (max 100 chars)");
    return std::string(name);
}

std::string template_json(const ParamMap& params) {
    // An empty map gives "{}" on one line, with no line breaks inside.
    if (params.empty()) return "{}";
    // Keys in byte order so that a saved file does not change between runs.
    std::vector<const ParamMap::value_type*> entries;
    entries.reserve(params.size());
    for (const auto& entry : params) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });

    std::string out = "{";
    for (size_t i = 0; i < entries.size(); ++i) {
        // Two entries give "{", then two lines each indented by two spaces with a comma after the
        // first, then "}".
        out += i == 0 ? "\n  " : ",\n  ";
        append_json_string(out, entries[i]->first);
        out += ": ";
        append_json_string(out, entries[i]->second);
    }
    out += "\n}";
    return out;
}

Result<void> save_template(std::string_view name, const ParamMap& params) {
    const auto valid = validate_template_name(name);
    if (!valid) return failure(valid.error());

    const fs::path dir = templates_dir();
    // An empty directory path skips creation, and the file name alone is then used, relative to
    // the working directory.
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return failure("Cannot create templates dir: " + sys::os_error_text(ec.value()));
    }

    // The trimmed, validated name is used, so " a " and "a" write the same file.
    const fs::path path = dir / (*valid + ".json");
    if (auto written = sys::replace_file(path, template_json(params)); !written)
        return failure("Write error: " + sys::os_error_text(written.error()));
    return {};
}

Result<ParamMap> read_template(std::string_view name) {
    const auto valid = validate_template_name(name);
    if (!valid) return failure(valid.error());
    const std::string quoted_name = "'" + *valid + "'";
    auto invalid = [&](const std::string& why) { return failure("Template " + quoted_name + " is not valid: " + why); };

    // Regular files only, opened without blocking: a FIFO named like a
    // template would otherwise stall the interface on its read.
    const auto read = sys::read_regular_file(template_path(*valid), MAX_TEMPLATE_BYTES);
    if (!read) return failure("Cannot read template " + quoted_name + ": " + read.error());
    const std::string& content = *read;
    // JSON allows only space, tab, line feed and carriage return around the
    // value: a byte-order mark is not one of them.
    if (!text::is_valid_utf8(content)) return invalid("not UTF-8 text");
    if (text::starts_with(content, "\xEF\xBB\xBF")) return invalid("it begins with a byte-order mark");

    // With exceptions off, bad JSON comes back as a discarded value rather than a throw.
    const auto json = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return invalid("not JSON");
    if (!json.is_object()) return invalid("not a JSON object");
    ParamMap params;
    // One value that is not a string rejects the whole template; no partial map is returned.
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) return invalid("the value of " + text::quoted(key) + " is not a string");
        params[key] = value.get_ref<const std::string&>();
    }
    if (auto clean = check_param_values(params); !clean) return invalid(clean.error());
    return params;
}

std::optional<ParamMap> load_template(std::string_view name) {
    auto params = read_template(name);
    // The failure message is dropped; read_template keeps it for callers that show it.
    if (!params) return std::nullopt;
    return std::move(*params);
}

std::optional<std::string> json_template_stem(const fs::path& file_name) {
    const std::string name = file_name.filename().string();
    if (!text::is_valid_utf8(name)) return std::nullopt;
    const auto ext = extension_of(name);
    if (!ext || *ext != "json") return std::nullopt;
    // The length is cut by 5 bytes to remove ".json", so "a.json" gives "a". The stem is not
    // checked against validate_template_name, so "a.b.json" is listed as "a.b".
    return name.substr(0, name.size() - 5);
}

std::vector<std::string> list_templates() {
    const fs::path dir = templates_dir();
    std::error_code ec;
    // A missing directory, or one that cannot be read, lists nothing rather than failing.
    if (!fs::is_directory(dir, ec)) return {};
    std::vector<std::string> names;
    if (const auto entries = sys::read_directory(dir)) {
        for (const sys::DirEntry& entry : *entries)
            if (auto stem = json_template_stem(fs::path(entry.name))) names.push_back(std::move(*stem));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool template_exists(std::string_view name) {
    const auto valid = validate_template_name(name);
    if (!valid) return false;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symbolic link still counts as an
    // existing template. A status error counts as not existing.
    return fs::exists(fs::symlink_status(template_path(*valid), ec));
}

void delete_template(std::string_view name) {
    const auto valid = validate_template_name(name);
    if (!valid) return;
    const fs::path path = template_path(*valid);
    std::error_code ec;
    // is_regular_file follows a link, but remove deletes the link itself and not its target.
    // Errors and invalid names are ignored without a report.
    if (fs::is_regular_file(path, ec)) fs::remove(path, ec);
}

std::vector<Template> builtin_templates() {
    struct Row {
        const char *name, *mode, *job_name, *time, *nodes, *ntasks, *cpus, *memory, *gpus, *modules, *init;
    };
    static constexpr Row ROWS[] = {
        {"Quick CPU Job", "sbatch", "quick-test", "00:30:00", "1", "1", "1", "4G", "", "", ""},
        {"Multi-Node MPI", "sbatch", "mpi-job", "04:00:00", "4", "16", "1", "8G", "", "openmpi",
         "srun ./my_mpi_program"},
        {"Single GPU Training", "sbatch", "gpu-training", "08:00:00", "1", "1", "4", "32G", "1", "cuda\npython",
         "python train.py"},
        {"Large Memory Job", "sbatch", "highmem-job", "12:00:00", "1", "1", "8", "128G", "", "", ""},
        {"Interactive Session", "srun", "", "01:00:00", "1", "1", "2", "8G", "", "", ""},
    };
    std::vector<Template> out;
    for (const Row& r : ROWS) {
        // Only sbatch rows get the "%x-%j" output and error names. Every row yields the same 15
        // keys, with partition, script and env left empty.
        const bool batch = std::string_view(r.mode) == "sbatch";
        out.push_back(Template{r.name,
                               {{"mode", r.mode},
                                {"name", r.job_name},
                                {"partition", ""},
                                {"time", r.time},
                                {"nodes", r.nodes},
                                {"ntasks", r.ntasks},
                                {"cpus", r.cpus},
                                {"memory", r.memory},
                                {"gpus", r.gpus},
                                {"script", ""},
                                {"output", batch ? "%x-%j.out" : ""},
                                {"error", batch ? "%x-%j.err" : ""},
                                {"modules", r.modules},
                                {"env", ""},
                                {"init", r.init}}});
    }
    return out;
}

bool templates_need_seeding(const fs::path& dir) {
    std::error_code ec;
    // A missing or unreadable directory counts as needing seeding. Any entry ending in ".json",
    // even a directory, prevents it.
    if (!fs::is_directory(dir, ec)) return true;
    const auto entries = sys::read_directory(dir);
    if (!entries) return true;
    return std::none_of(entries->begin(), entries->end(),
                        [](const sys::DirEntry& entry) { return extension_of(entry.name) == "json"; });
}

void seed_builtin_templates() {
    if (!templates_need_seeding(templates_dir())) return;
    // Save failures are ignored, so seeding can leave only some of the built-ins written.
    for (const Template& t : builtin_templates()) (void)save_template(t.name, t.params);
}

}  // namespace kelvane
