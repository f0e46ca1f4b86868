/*
 * Finds, reads and parses the TOML configuration file into a RunConfig. load_run_config reads a
 * regular file up to a size cap, checks that it is UTF-8 and passes the text to parse_toml_config.
 * That function strips a byte-order mark and turns any exception into none. parse_unchecked reads
 * each of the four sections through read_section and a SectionReader, and a wrong type in any of
 * them discards the whole file. run_config_from then lays the keys that are present over the
 * RunConfig defaults. The remaining helpers normalise values taken from the configuration: the GPU
 * command words, the timeout seconds and the poll intervals.
 */
#include "config/config.h"

#include <cmath>
#include <cstdlib>

#include <toml++/toml.h>

#include "sys/regular_file.h"
#include "text/text.h"

namespace kelvane {
namespace {

// A section's keys, read by name from a table or by position from an array.
// Each reader returns false on a value of the wrong type.
class SectionReader {
public:
    // Holds a reference, so the node must outlive the reader. read_section builds one over a node
    // of the parsed document, which it keeps alive.
    explicit SectionReader(const toml::node& section) : section_(section) {}

    // False when the section is neither a table nor a long-enough array.
    bool valid(size_t key_count) const {
        // A table is valid whatever keys it holds, because a missing key just stays unset.
        if (section_.is_table()) return true;
        // In the positional form, poll needs at least four elements and the other sections two.
        // Extra elements are ignored.
        if (const toml::array* arr = section_.as_array()) return arr->size() >= key_count;
        return false;
    }

    bool read_float(const char* key, size_t pos, std::optional<double>& out) const {
        const toml::node* n = find(key, pos);
        // A missing key leaves out untouched and still counts as success.
        if (!n) return true;
        if (const auto* f = n->as_floating_point()) out = f->get();
        else if (const auto* i = n->as_integer()) out = double(i->get());
        else return false;
        return true;
    }
    bool read_bool(const char* key, size_t pos, std::optional<bool>& out) const {
        const toml::node* n = find(key, pos);
        if (!n) return true;
        const auto* b = n->as_boolean();
        if (!b) return false;
        out = b->get();
        return true;
    }
    bool read_string(const char* key, size_t pos, std::optional<std::string>& out) const {
        const toml::node* n = find(key, pos);
        if (!n) return true;
        const auto* s = n->as_string();
        if (!s) return false;
        out = s->get();
        return true;
    }

private:
    const toml::node* find(const char* key, size_t pos) const {
        if (const toml::table* t = section_.as_table()) return t->get(key);
        // Reached only after valid() has passed, which means a non-table section is an array here.
        return section_.as_array()->get(pos);
    }
    const toml::node& section_;
};

bool read_general(const SectionReader& r, TomlGeneral& g) {
    // The && chain stops at the first wrong-typed key, and the section fails.
    return r.valid(2) && r.read_float("subprocess_timeout", 0, g.subprocess_timeout) &&
           r.read_string("history_window", 1, g.history_window);
}
bool read_gpu(const SectionReader& r, TomlGpu& g) {
    return r.valid(2) && r.read_bool("enabled", 0, g.enabled) && r.read_string("command", 1, g.command);
}
bool read_notifications(const SectionReader& r, TomlNotifications& n) {
    return r.valid(2) && r.read_bool("on_complete", 0, n.on_complete) && r.read_bool("on_fail", 1, n.on_fail);
}
bool read_poll(const SectionReader& r, TomlPoll& p) {
    return r.valid(4) && r.read_float("monitor", 0, p.monitor) && r.read_float("inspector", 1, p.inspector) &&
           r.read_float("hardware", 2, p.hardware) && r.read_float("history", 3, p.history);
}

// Reads one optional section; false on an error inside it.
template <class Section, class Reader>
bool read_section(const toml::table& doc, const char* name, std::optional<Section>& out, Reader reader) {
    const toml::node* node = doc.get(name);
    if (!node) return true;
    // The section is filled in a local and moved into out only on success.
    Section section;
    if (!reader(SectionReader(*node), section)) return false;
    out = std::move(section);
    return true;
}

std::optional<TomlConfig> parse_unchecked(std::string_view text) {
    // parse_toml_config catches any exception thrown while parsing or reading sections.
    toml::table doc = toml::parse(text);
    TomlConfig cfg;
    if (!read_section(doc, "general", cfg.general, read_general) || !read_section(doc, "gpu", cfg.gpu, read_gpu) ||
        !read_section(doc, "notifications", cfg.notifications, read_notifications) ||
        !read_section(doc, "poll", cfg.poll, read_poll))
        return std::nullopt;
    return cfg;
}

}  // namespace

std::string config_file_path() {
    // An empty KELVANE_CONFIG is taken as the path. Without a configuration directory the path is
    // "./kelvane/config.toml".
    if (const char* v = std::getenv("KELVANE_CONFIG"); v && text::is_valid_utf8(v)) return v;
    return config_dir().value_or(".") + "/kelvane/config.toml";
}

std::optional<TomlConfig> parse_toml_config(std::string_view text) {
    // The three bytes of a UTF-8 byte-order mark are dropped before parsing.
    if (text::starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    try {
        return parse_unchecked(text);
    } catch (...) {
        return std::nullopt;
    }
}

// A key overrides its default only when present: a poll section with just monitor = 5 keeps the
// other three intervals at 1, 30 and 60.
RunConfig run_config_from(const TomlConfig& file) {
    RunConfig c;
    if (file.general) {
        if (file.general->subprocess_timeout) c.subprocess_timeout = *file.general->subprocess_timeout;
        if (file.general->history_window) c.history_window = *file.general->history_window;
    }
    if (file.gpu) {
        if (file.gpu->enabled) c.gpu_enabled = *file.gpu->enabled;
        if (file.gpu->command) c.gpu_command = *file.gpu->command;
    }
    if (file.notifications) {
        if (file.notifications->on_complete) c.notify_on_complete = *file.notifications->on_complete;
        if (file.notifications->on_fail) c.notify_on_fail = *file.notifications->on_fail;
    }
    if (file.poll) {
        if (file.poll->monitor) c.poll_monitor = *file.poll->monitor;
        if (file.poll->inspector) c.poll_inspector = *file.poll->inspector;
        if (file.poll->hardware) c.poll_hardware = *file.poll->hardware;
        if (file.poll->history) c.poll_history = *file.poll->history;
    }
    return c;
}

RunConfig load_run_config(const std::string& path) {
    // Not waited on when a FIFO, never read without end when a device.
    const Result<std::string> data = sys::read_regular_file(path, MAX_CONFIG_BYTES);
    // An unreadable, oversized or non-UTF-8 file gives the defaults before parsing is tried.
    if (!data || !text::is_valid_utf8(*data)) return RunConfig{};
    std::optional<TomlConfig> file = parse_toml_config(*data);
    return file ? run_config_from(*file) : RunConfig{};
}

std::vector<std::string> gpu_command_words(std::string_view command) {
    std::vector<std::string> words;
    for (std::string_view w : text::split_whitespace(command)) words.emplace_back(w);
    // An empty or all-white-space command falls back, so the result is never empty.
    if (words.empty()) words.emplace_back("nvidia-smi");
    return words;
}

uint64_t timeout_whole_secs(double seconds) {
    // NaN fails every comparison, so it needs its own test. Values below 1, including negatives
    // such as 0.5 or -3, give 1.
    if (std::isnan(seconds) || seconds < 1.0) return 1;
    // The comparison is done in double before the conversion: 1e30 gives MAX_TIMEOUT_SECS instead
    // of an out-of-range cast.
    if (seconds >= double(MAX_TIMEOUT_SECS)) return MAX_TIMEOUT_SECS;
    // The fraction is dropped: 2.9 gives 2.
    return uint64_t(seconds);
}

double usable_interval(double seconds, double fallback) {
    // Infinity, NaN and -1 give the fallback, while 0 is accepted as it is.
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds >= 18446744073709551616.0) return fallback;
    return seconds;
}

}  // namespace kelvane
