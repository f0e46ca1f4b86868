// The job inspector's data: detail, usage samples, log tail and keys.
#include "tabs/inspector/inspector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "slurm_api/json_rules.h"
#include "slurm_api/parsers.h"
#include "sys/io.h"
#include "sys/os_error.h"
#include "sys/regular_file.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {

namespace {

// Memory limit assumed for samples when the detail names none.
constexpr int64_t DEFAULT_MEMORY_LIMIT_MIB = 64000;

// Bytes read per step backwards from the end of a log, and the most read
// for one load (a log of very long lines shows what fits).
constexpr size_t LOG_BLOCK = 64 * 1024;
constexpr size_t LOG_READ_LIMIT = 4 * 1024 * 1024;

const Json* member(const OptionalJson& detail, const char* name) {
    return detail ? json_member(*detail, name) : nullptr;
}

const Json* member(const Json& detail, const char* name) { return json_member(detail, name); }

// A number member, where a number object whose "set" is false counts as
// absent.
std::optional<double> set_number(const Json& detail, const char* name) {
    const Json* v = member(detail, name);
    if (!v) return std::nullopt;
    if (is_unset_number(*v)) return std::nullopt;
    auto n = json_number(*v);
    if (n && std::isnan(*n)) return std::nullopt;
    return n;
}

std::optional<double> positive(std::optional<double> v) {
    if (v && *v > 0) return v;
    return std::nullopt;
}

int64_t truncate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

void keep_last(std::vector<double>& history, size_t n) {
    if (history.size() > n) history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(n));
}

void show_message(InspectorState& in, std::string message) {
    in.log_lines.assign(1, std::move(message));
    in.log_scroll = 0;
}

std::string cannot_read(const std::string& path, const std::string& reason) {
    return "Cannot read " + path + ": " + reason;
}

// The simulated cluster's series replace the histories whole.
void take_series(const Json& metrics, InspectorState& in) {
    const std::pair<const char*, std::vector<double>*> series[] = {
        {"cpu", &in.cpu_history}, {"mem", &in.mem_history}, {"gpu", &in.gpu_history}};
    for (const auto& [name, history] : series) {
        auto it = metrics.find(name);
        if (it == metrics.end() || !it->is_array()) continue;
        history->clear();
        for (const Json& v : *it)
            if (v.is_number()) history->push_back(v.get<double>());
    }
}

void take_live_sample(InspectorState& in, const SlurmBackend& backend) {
    if (!in.detail || job_state_text(*in.detail) != "RUNNING") return;
    // sstat knows an array task only by the task's own job number.
    const Json* own = json_member(*in.detail, "job_id");
    std::string own_id = own ? json_text(*own) : std::string();
    auto stats = backend.job_stats(own_id.empty() ? *in.inspected_id : own_id);
    if (!stats) return;
    const Json& d = *in.detail;
    auto mem = detail_memory_mib(d);
    int64_t limit = mem ? truncate_i64(*mem) : DEFAULT_MEMORY_LIMIT_MIB;
    double run = static_cast<double>(detail_run_time_secs(d, static_cast<int64_t>(std::time(nullptr))).value_or(0));
    double cpu = cpu_percent(stats->ave_cpu, run);
    double mem_pct = 0;
    if (limit >= 1) {
        if (auto kib = mem_kib(stats->max_rss))
            mem_pct = std::min(*kib / 1024.0 / static_cast<double>(limit) * 100.0, 100.0);
    }
    double gpu = 0;
    if (in.gpu_enabled) {
        if (auto host = first_host(detail_nodes(in))) gpu = mean_gpu_utilization(backend, *host);
    }
    in.cpu_history.push_back(cpu);
    in.mem_history.push_back(mem_pct);
    in.gpu_history.push_back(gpu);
    keep_last(in.cpu_history, MAX_SAMPLES);
    keep_last(in.mem_history, MAX_SAMPLES);
    keep_last(in.gpu_history, MAX_SAMPLES);
}

// Reads the bytes that hold the last 200 lines of an open regular file of
// `size` bytes, backwards in blocks. When the read stops before the file's
// start, the first line may be the end of a longer one: it falls outside
// the last 200 lines unless the read limit cut it, and then its end is what
// can be shown of it.
std::string read_tail_bytes(int fd, uint64_t size) {
    std::vector<std::string> blocks;  // last block first
    uint64_t start = size;
    size_t total = 0, newlines = 0;
    bool ends_in_newline = false;
    while (start > 0 && total < LOG_READ_LIMIT) {
        size_t step = static_cast<size_t>(std::min<uint64_t>(LOG_BLOCK, start));
        step = std::min(step, LOG_READ_LIMIT - total);
        std::string block(step, '\0');
        // The file shrank or failed under us: keep the bytes read so far.
        if (sys::read_at(fd, block, start - step) < step) break;
        if (blocks.empty()) ends_in_newline = block.back() == '\n';
        newlines += static_cast<size_t>(std::count(block.begin(), block.end(), '\n'));
        total += step;
        start -= step;
        blocks.push_back(std::move(block));
        // A line feed that ends the file ends the last line; it opens no new one.
        if (newlines >= LOG_TAIL_LINES + (ends_in_newline ? 1 : 0)) break;
    }
    std::string buf;
    buf.reserve(total);
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) buf += *it;
    return buf;
}

// Where the escape sequence that starts with the ESC at `i` ends (the
// index just after it). A sequence cut short by the end of the line takes
// the rest of it; one broken by a byte that cannot be part of it ends before
// that byte, which is then judged on its own.
size_t escape_end(std::string_view line, size_t i) {
    const size_t n = line.size();
    auto at = [&](size_t k) { return static_cast<unsigned char>(line[k]); };
    if (i + 1 >= n) return n;
    const unsigned char kind = at(i + 1);
    if (kind == '[') {
        // CSI: parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, and
        // a final byte 0x40-0x7E (colours, cursor moves, modes).
        for (size_t k = i + 2; k < n; ++k) {
            if (at(k) >= 0x40 && at(k) <= 0x7e) return k + 1;
            if (at(k) < 0x20 || at(k) > 0x3f) return k;
        }
        return n;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        // A command string (OSC titles and hyperlinks, DCS, SOS, PM, APC):
        // up to BEL or the string terminator ESC \; another ESC ends it too
        // and starts a sequence of its own.
        for (size_t k = i + 2; k < n; ++k) {
            if (at(k) == 0x07) return k + 1;
            if (at(k) == 0x1b) return k + 1 < n && line[k + 1] == '\\' ? k + 2 : k;
        }
        return n;
    }
    if (kind >= 0x20 && kind <= 0x2f) {
        // Intermediate bytes, then one final byte (character set choices).
        for (size_t k = i + 2; k < n; ++k) {
            if (at(k) >= 0x30 && at(k) <= 0x7e) return k + 1;
            if (at(k) < 0x20 || at(k) > 0x2f) return k;
        }
        return n;
    }
    if (kind >= 0x30 && kind <= 0x7e) return i + 2;  // ESC and one character (ESC 7, ESC M, ESC =)
    return i + 1;                                    // ESC before a control or a non-ASCII character: the ESC alone
}

// TABs as blanks up to the next column that is a multiple of 8, columns
// counted in display cells.
std::string expand_tabs(std::string line) {
    if (line.find('\t') == std::string::npos) return line;
    std::string out;
    size_t column = 0, from = 0;
    while (true) {
        const size_t tab = line.find('\t', from);
        const std::string_view piece = std::string_view(line).substr(from, tab - from);
        out += piece;
        column += text::display_width(piece);
        if (tab == std::string::npos) break;
        const size_t blanks = 8 - column % 8;
        out.append(blanks, ' ');
        column += blanks;
        from = tab + 1;
    }
    return out;
}

}  // namespace

InspectorState new_inspector_state(bool gpu_enabled) {
    InspectorState s;
    s.gpu_enabled = gpu_enabled;
    return s;
}

void inspector_open_job(InspectorState& in, const std::string& job_id, const SlurmBackend& backend) {
    in.inspected_id = job_id;
    in.log_lines.clear();
    in.cpu_history.clear();
    in.mem_history.clear();
    in.gpu_history.clear();
    in.log_scroll = 0;
    in.log_size = 0;
    in.show_stderr = false;
    in.follow = true;
    in.section = InspectorSection::Overview;
    refresh_inspector(in, backend);
}

void refresh_inspector(InspectorState& in, const SlurmBackend& backend) {
    if (!in.inspected_id) return;
    in.detail = backend.job_detail(*in.inspected_id);
    const Json* metrics = member(in.detail, "kelvane_metrics");
    if (metrics) {
        if (metrics->is_object()) take_series(*metrics, in);
    } else {
        take_live_sample(in, backend);
    }
    load_log_tail(in, true);
}

void load_log_tail(InspectorState& in, bool force) {
    const Json* p = member(in.detail, in.show_stderr ? "standard_error" : "standard_output");
    std::string path = p ? json_text(*p) : std::string();
    if (path.empty() || path == "(null)") {
        show_message(in, "No log file path available");
        return;
    }
    // The system calls would stop at a NUL byte and read another file.
    if (path.find('\0') != std::string::npos) {
        show_message(in, cannot_read(path, "the path holds a NUL byte"));
        return;
    }
    struct stat st {};
    if (!force && ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == in.log_size &&
        !in.log_lines.empty())
        return;

    // Never block on a FIFO or a device. A log written to the null device
    // reads as an empty file.
    auto file = sys::open_regular(path, {.null_device_ok = true});
    if (!file) {
        const sys::FileError& e = file.error();
        show_message(in, cannot_read(path, e.kind == sys::FileError::Kind::System ? sys::error_description(e.code)
                                                                                  : "not a regular file"));
        return;
    }
    in.log_size = file->size;
    const std::string bytes = read_tail_bytes(file->fd.get(), file->size);

    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        size_t end = nl == std::string::npos ? bytes.size() : nl;
        std::string_view line(bytes.data() + pos, end - pos);
        if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(clean_log_line(text::lossy_utf8(line)));
        pos = nl == std::string::npos ? bytes.size() : nl + 1;
    }
    if (lines.size() > LOG_TAIL_LINES)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(LOG_TAIL_LINES));
    in.log_lines = std::move(lines);
    size_t n = in.log_lines.size();
    if (in.follow) in.log_scroll = n == 0 ? 0 : n - 1;
    in.log_scroll = n == 0 ? 0 : std::min(in.log_scroll, n - 1);
}

std::string clean_log_line(std::string_view line) {
    if (auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == 0x1b) {
            i = escape_end(line, i);
        } else if (c < 32 && c != '\t' && c != '\n' && c != '\r') {
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
            ++i;
        }
    }
    return expand_tabs(std::move(out));
}

std::string detail_nodes(const InspectorState& in) {
    const Json* v = member(in.detail, "nodes");
    return v ? json_text(*v) : std::string();
}

double mean_gpu_utilization(const SlurmBackend& backend, const std::string& host) {
    auto values = backend.gpu_utilization(host);
    if (values.empty()) return 0;
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

std::optional<double> detail_memory_mib(const Json& d) {
    if (const Json* v = member(d, "minimum_memory_per_node"))
        if (auto n = json_number(*v)) return n;
    if (auto per_node = positive(set_number(d, "memory_per_node"))) return per_node;
    if (auto per_cpu = positive(set_number(d, "memory_per_cpu"))) {
        double cpus = set_number(d, "cpus").value_or(1);
        double nodes = set_number(d, "node_count").value_or(1);
        double per = nodes >= 1 ? std::floor(cpus / nodes) : cpus;
        return *per_cpu * std::max(per, 1.0);
    }
    return std::nullopt;
}

std::optional<int64_t> detail_run_time_secs(const Json& d, int64_t now) {
    if (const Json* v = member(d, "run_time"))
        if (auto n = json_number(*v)) return truncate_i64(*n);
    return elapsed_since_start(set_number(d, "start_time"), set_number(d, "end_time"), now);
}

std::string detail_work_dir(const Json& d) {
    for (const char* name : {"working_directory", "current_working_directory"}) {
        if (const Json* v = member(d, name)) {
            std::string t = json_text(*v);
            if (!t.empty()) return t;
        }
    }
    return {};
}

InspectorKeyResult inspector_handle_key(InspectorState& in, const tui::KeyEvent& key) {
    InspectorKeyResult result;
    const bool logs = in.section == InspectorSection::Logs;
    if (key.code == tui::KeyCode::Esc) {
        result.close = true;
    } else if (key.code == tui::KeyCode::Tab) {
        in.section = in.section == InspectorSection::Overview ? InspectorSection::Logs
                     : in.section == InspectorSection::Logs   ? InspectorSection::Metrics
                                                              : InspectorSection::Overview;
    } else if (key.code == tui::KeyCode::Up || key.is_char(U'k')) {
        if (logs) {
            in.follow = false;
            if (in.log_scroll > 0) --in.log_scroll;
        }
    } else if (key.code == tui::KeyCode::Down || key.is_char(U'j')) {
        if (logs && in.log_scroll + 1 < in.log_lines.size()) ++in.log_scroll;
    } else if (key.is_char(U'e')) {
        in.show_stderr = !in.show_stderr;
        in.log_size = 0;
        load_log_tail(in, true);
    } else if (key.is_char(U'f')) {
        in.follow = !in.follow;
        if (in.follow) in.log_scroll = in.log_lines.empty() ? 0 : in.log_lines.size() - 1;
    } else if (key.is_char(U'r')) {
        result.action = effect::RefreshInspector{};
    } else if (key.is_char(U's')) {
        if (in.detail) {
            result.action = effect::Resubmit{job_to_params(*in.detail), in.inspected_id.value_or(""), in.detail};
        } else if (in.inspected_id) {
            // Slurm gives no record of the job (one it has forgotten, such
            // as an old job opened from History): nothing says what it ran.
            result.action = effect::Status{"! Job " + *in.inspected_id +
                                           " cannot be resubmitted: Slurm no longer holds its record"};
        }
    }
    return result;
}

}  // namespace kelvane
