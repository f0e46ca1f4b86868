/*
 * Stores job-submission templates as flat JSON objects of string parameters, one file per name, in
 * a directory taken from KELVANE_TEMPLATES_DIR or else from the config directory. Every function
 * that builds a path from a template name first passes that name through validate_template_name.
 * save_template writes keys in sorted order through template_json, and load_template accepts only
 * an object whose values are all strings. list_templates collects the stems of ".json" files in
 * sorted order. seed_builtin_templates writes the five built-in templates only when the directory
 * holds no ".json" entry.
 */
#include "templates.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config_dir.h"
#include "pattern.h"
#include "sbatch_parser.h"
#include "text.h"

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// Callers pass the trimmed name that validate_template_name returned.
fs::path template_path(const std::string& trimmed_name) { return templates_dir() / (trimmed_name + ".json"); }

// A JSON string: quote and backslash escaped, \b \f \n \r \t, other
// controls as \u00xx, everything else as UTF-8 unchanged (invalid UTF-8,
// which a form value should never hold, becomes U+FFFD instead of failing).
void append_json_string(std::string& out, const std::string& s) {
    // An indent of -1 gives compact output, so a value holding a newline is written as \n and the
    // template file stays one key per line.
    out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Text after the last "." when that dot is not the first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    // The last dot counts, so "a.b.json" gives "json". A leading dot gives nothing, so a file
    // named ".json" is not a template with an empty name.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace

// The environment value is used only when it is set and valid UTF-8. Without a config directory
// the path is relative to the working directory: "./kelvane/templates".
fs::path templates_dir_from(const char* env_value, const std::optional<fs::path>& config) {
    if (env_value && text::is_valid_utf8(env_value)) return fs::path(env_value);
    return (config ? *config : fs::path(".")) / "kelvane" / "templates";
}

fs::path templates_dir() {
    const std::optional<std::string> config = config_dir();
    return templates_dir_from(std::getenv("KELVANE_TEMPLATES_DIR"),
                              config ? std::optional<fs::path>(*config) : std::nullopt);
}

// The name is trimmed before any check, so " ab " becomes "ab". The pattern needs a letter or
// digit first and allows no dot or slash, so the name always maps to a single file directly inside
// the directory. The pattern is checked before the length, so a long name with bad characters
// reports the characters. The limit is 100 bytes after trimming.
Checked<std::string> validate_template_name(std::string_view input) {
    static const Regex TEMPLATE_NAME_PATTERN(R"(^[a-zA-Z0-9][a-zA-Z0-9_ -]*$)");
    const std::string_view name = text::trim(input);
    if (name.empty()) return Checked<std::string>::failure("Template name must not be empty");
    if (!TEMPLATE_NAME_PATTERN.is_match(name))
        return Checked<std::string>::failure("Invalid template name: " + text::quoted(name) +
                                             " (only letters, digits, underscores, hyphens, spaces)");
    if (name.size() > 100) return Checked<std::string>::failure("Template name too long (max 100 chars)");
    return Checked<std::string>::success(std::string(name));
}

// An empty map gives "{}" on one line. Otherwise each entry gets its own two-space-indented line:
// {b:"1", a:"x"} becomes "{\n  \"a\": \"x\",\n  \"b\": \"1\"\n}". Sorting pointers keeps the
// entries from being copied.
std::string template_json(const ParamMap& params) {
    if (params.empty()) return "{}";
    // Keys in byte order so that a saved file does not change between runs.
    std::vector<const ParamMap::value_type*> entries;
    entries.reserve(params.size());
    for (const auto& entry : params) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });

    std::string out = "{";
    for (size_t i = 0; i < entries.size(); ++i) {
        out += i == 0 ? "\n  " : ",\n  ";
        append_json_string(out, entries[i]->first);
        out += ": ";
        append_json_string(out, entries[i]->second);
    }
    out += "\n}";
    return out;
}

// Returns nothing on success and an error text otherwise. Mode "wb" replaces an existing template
// of the same name.
std::optional<std::string> save_template(std::string_view name, const ParamMap& params) {
    const auto valid = validate_template_name(name);
    if (!valid.ok()) return valid.error;

    const fs::path dir = templates_dir();
    // With an empty directory path nothing is created, and the file is written relative to the
    // working directory.
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return "Cannot create templates dir: " + os_error_text(ec.value());
    }

    const std::string json = template_json(params);
    const fs::path path = dir / (*valid.value + ".json");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "Write error: " + os_error_text(errno);
    const bool written = std::fwrite(json.data(), 1, json.size(), f) == json.size();
    // errno is read right after a short write, before fclose can change it. A failing fclose is
    // reported only when the write itself went through. If neither step left an errno, EIO stands
    // in for the error.
    int err = written ? 0 : errno;
    if (std::fclose(f) != 0 && err == 0) err = errno;
    if (!written || err != 0) return "Write error: " + os_error_text(err != 0 ? err : EIO);
    return std::nullopt;
}

// Every failure gives nothing, with no reason: a bad name, a missing or non-regular file, invalid
// UTF-8, a leading byte-order mark, unparsable JSON, a non-object, or any non-string value. For
// example, {"time": 30} is rejected because the value is a number.
std::optional<ParamMap> load_template(std::string_view name) {
    const auto valid = validate_template_name(name);
    if (!valid.ok()) return std::nullopt;

    // Regular files only, opened without blocking: a FIFO named like a
    // template would otherwise stall the interface on its read.
    const auto read = read_regular_file(template_path(*valid.value));
    if (!read.ok()) return std::nullopt;
    const std::string& content = *read.value;
    // JSON allows only space, tab, line feed and carriage return around the
    // value: a byte-order mark is not one of them.
    if (!text::is_valid_utf8(content) || text::starts_with(content, "\xEF\xBB\xBF")) return std::nullopt;

    const auto json = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    ParamMap params;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) return std::nullopt;
        params[key] = value.get_ref<const std::string&>();
    }
    return params;
}

// "run.json" gives "run". "run.JSON" and ".json" give nothing because the extension match is
// case-sensitive and a leading dot is refused.
std::optional<std::string> json_template_stem(const fs::path& file_name) {
    const std::string name = file_name.filename().string();
    if (!text::is_valid_utf8(name)) return std::nullopt;
    const auto ext = extension_of(name);
    if (!ext || *ext != "json") return std::nullopt;
    // Five bytes is the length of ".json", and the extension check above guarantees that suffix.
    return name.substr(0, name.size() - 5);
}

// A missing or unopenable directory gives an empty list. An error partway through iteration stops
// it, keeping the names already found. Names are sorted by byte order.
std::vector<std::string> list_templates() {
    const fs::path dir = templates_dir();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return {};
    std::vector<std::string> names;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return {};
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        if (auto stem = json_template_stem(it->path().filename())) names.push_back(std::move(*stem));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Invalid names and paths that are not regular files are ignored, and a failed removal is not
// reported.
void delete_template(std::string_view name) {
    const auto valid = validate_template_name(name);
    if (!valid.ok()) return;
    const fs::path path = template_path(*valid.value);
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) fs::remove(path, ec);
}

// Every built-in template carries the same fifteen keys. Partition, script and env are always
// empty. Output and error file patterns are set only for sbatch mode. Modules are separated by
// newlines, as in "cuda\npython".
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

// Only entry names are checked: any entry whose extension is "json" counts, even a directory. A
// missing directory, an unopenable directory, or an iteration error before such an entry all
// report that seeding is needed.
bool templates_need_seeding(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return true;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return true;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (extension_of(name) == std::optional<std::string_view>("json")) return false;
    }
    return true;
}

// Save errors are ignored. Because seeding depends only on whether a ".json" entry exists,
// deleting every template brings the built-ins back on the next call.
void seed_builtin_templates() {
    if (!templates_need_seeding(templates_dir())) return;
    for (const Template& t : builtin_templates()) (void)save_template(t.name, t.params);
}

}  // namespace kelvane
