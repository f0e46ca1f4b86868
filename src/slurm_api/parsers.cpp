/*
 * Turns the output of Slurm commands and df into records. JSON answers (jobs, job detail, nodes)
 * are parsed whole with nlohmann::json after a nesting check, while text answers are read line by
 * line. The line readers (PartitionLines, NodeRecordLines, FilesystemLines) take one line at a
 * time, from the parse_* wrappers here or while output streams in. As they build rows they add
 * each string's heap room to heap_, so held() can be weighed against a cap. Slurm's number
 * conventions (NO_VAL, set/number objects, zero array ids) are read by given_count and
 * is_unknown_figure.
 */
#include "slurm_api/parsers.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "slurm_api/history_row.h"
#include "slurm_api/json_rules.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {
namespace {

// Nesting deeper than this is refused like text that is not JSON (the
// fast squeue reader stops at the same depth): copying or writing such a
// value recurses once per level and would run out of stack.
constexpr size_t MAX_JSON_DEPTH = 1024;

// Counts bracket depth outside strings only; inside a string a backslash skips the next byte, so
// an escaped quote does not end it. A closer at depth 0 is ignored, so depth never goes negative.
// Malformed text is left for the parser. Example: 1025 '[' in a row return false at the last one.
bool nesting_within_limit(std::string_view text) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::string text_of(const std::optional<Json>& v) { return v ? json_text(*v) : std::string(); }

std::optional<Json> copy_member(const Json& object, const char* name) {
    const Json* m = json_member(object, name);
    return m ? std::optional<Json>(*m) : std::nullopt;
}

// A Slurm count that is given: a non-negative JSON integer other than
// NO_VAL, or a number object whose "set" is true and whose "number" is one.
std::optional<uint64_t> given_count(const Json* v) {
    // A number object counts only when "set" is boolean true; its "number" member is then read as
    // a plain value. Example: {"set":true,"number":5} gives 5, {"set":false,"number":5} gives
    // none, and a missing "number" gives none.
    if (v && v->is_object()) {
        const Json* set = json_member(*v, "set");
        if (!set || !set->is_boolean() || !set->get<bool>()) return std::nullopt;
        v = json_member(*v, "number");
    }
    if (!v || !v->is_number_integer()) return std::nullopt;
    // nlohmann::json stores a non-negative integer as unsigned, so NO_VAL is caught here; the
    // signed branch only drops negatives such as -1.
    if (v->is_number_unsigned()) {
        const auto n = v->get<uint64_t>();
        return n != NO_VAL ? std::optional<uint64_t>(n) : std::nullopt;
    }
    const auto n = v->get<int64_t>();
    return n >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(n)) : std::nullopt;
}

std::optional<uint64_t> given_count(const std::optional<Json>& v) { return given_count(v ? &*v : nullptr); }

// The array a job belongs to: a positive "array_job_id".
std::optional<uint64_t> array_of(const Json* array_job_id) {
    // An array_job_id of 0 means the job is in no array.
    auto a = given_count(array_job_id);
    return a && *a > 0 ? a : std::nullopt;
}

// The run time of a job from its "time" member when Slurm prints one.
std::string elapsed_from_time(const Json& time) {
    if (time.is_object()) {
        // An object shows its "elapsed" seconds as h:m:s; a missing or non-integer value, or one
        // above INT64_MAX, counts as 0.
        int64_t secs = 0;
        if (const Json* e = json_member(time, "elapsed")) {
            if (e->is_number_integer() && (e->is_number_unsigned() ? e->get<uint64_t>() <= INT64_MAX : true))
                secs = e->is_number_unsigned() ? static_cast<int64_t>(e->get<uint64_t>()) : e->get<int64_t>();
        }
        return hms_text(secs);
    }
    // Any other value is shown as compact JSON with every leading and trailing quote stripped. The
    // string "1:23" becomes 1:23, and a text of quotes alone becomes empty.
    std::string s = compact_json(time);
    size_t b = s.find_first_not_of('"');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of('"');
    return s.substr(b, e - b + 1);
}

}  // namespace

Json read_json(std::string_view text) {
    // The depth check comes first, so too deep text is refused before the recursive parser sees
    // it. Parsing without exceptions returns a discarded value for text that is not JSON, which
    // callers test with is_discarded().
    if (!nesting_within_limit(text)) return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

std::optional<int64_t> elapsed_since_start(std::optional<double> start, std::optional<double> end, int64_t now) {
    // The negated comparisons also refuse NaN. A start of 0, or one later than now, means the job
    // has not started.
    if (!start || !(*start > 0) || !(*start <= static_cast<double>(now))) return std::nullopt;
    const auto s = static_cast<int64_t>(*start);
    int64_t e = now;
    // An end is used only when it is set and already past; otherwise the job still runs until now.
    // Example: start 100, end 160, now 200 gives 60; end 0 gives 100; an end before the start
    // gives 0 through max.
    if (end && *end > 0 && *end <= static_cast<double>(now)) e = static_cast<int64_t>(*end);
    return std::max<int64_t>(e - s, 0);
}

namespace {

// Slurm 22.05 to 25.11 print no "time": the run time of a started job is
// then its end (when already past) or now, less its start.
std::string elapsed_from_start(const std::optional<Json>& start_time, const std::optional<Json>& end_time,
                               int64_t now) {
    auto secs = elapsed_since_start(start_time ? json_number(*start_time) : std::nullopt,
                                    end_time ? json_number(*end_time) : std::nullopt, now);
    return secs ? hms_text(*secs) : "";
}

// A node figure that Slurm marks as unknown: an unset number object or
// NO_VAL (4294967294), plain or inside a number object.
bool is_unknown_figure(const Json& v) {
    const Json* number = &v;
    // An unset number object is unknown. Any other object is judged by its "number" member, and
    // without one it is not unknown.
    if (v.is_object()) {
        if (is_unset_number(v)) return true;
        number = json_member(v, "number");
        if (!number) return false;
    }
    return number->is_number_unsigned() && number->get<uint64_t>() == NO_VAL;
}

// Always returns at least one piece, each trimmed: "a||b" gives a, empty, b.
std::vector<std::string> split_on(std::string_view line, char sep) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t pos = line.find(sep, start);
        pieces.emplace_back(text::trim(line.substr(start, pos == std::string_view::npos ? pos : pos - start)));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return pieces;
}

std::string without_trailing_stars(std::string_view s) {
    while (!s.empty() && s.back() == '*') s.remove_suffix(1);
    return std::string(s);
}

// Tells a key=value token from a word that continues a value and happens to hold '='. The key must
// start with an upper-case ASCII letter and hold only letters, digits and '_'.
bool is_node_key(std::string_view k) {
    if (k.empty() || k[0] < 'A' || k[0] > 'Z') return false;
    return std::all_of(k.begin() + 1, k.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

std::string shown_job_id(const std::optional<Json>& job_id, const std::optional<Json>& array_job_id,
                         const std::optional<Json>& array_task_id, const std::optional<Json>& array_task_string) {
    // An array member shows as array_task, e.g. array 100 task 3 gives 100_3. Without a task id
    // the task string is bracketed, as in 100_[4-9]. A job in no array, or an array member with
    // neither, shows its own job_id.
    if (auto array = array_of(array_job_id ? &*array_job_id : nullptr)) {
        if (auto task = given_count(array_task_id)) return std::to_string(*array) + "_" + std::to_string(*task);
        std::string tasks = text_of(array_task_string);
        if (!tasks.empty()) return std::to_string(*array) + "_[" + tasks + "]";
    }
    return text_of(job_id);
}

Job job_from_members(const JobMembers& m, int64_t now) {
    Job job;
    job.job_id = shown_job_id(m.job_id, m.array_job_id, m.array_task_id, m.array_task_string);
    job.name = text_of(m.name);
    job.partition = text_of(m.partition);
    // job_state_text reads an object, so the bare member is wrapped in one; an absent state leaves
    // the object empty.
    Json state_holder = Json::object();
    if (m.job_state) state_holder["job_state"] = *m.job_state;
    job.state = job_state_text(state_holder);
    // Slurm's "time" member wins; without it the run time comes from the start and end times.
    job.elapsed = m.time ? elapsed_from_time(*m.time) : elapsed_from_start(m.start_time, m.end_time, now);
    job.node_count = text_of(m.node_count);
    // An empty or absent node_count falls back to the "nodes" text.
    if (job.node_count.empty()) job.node_count = text_of(m.nodes);
    job.state_reason = text_of(m.state_reason);
    return job;
}

Job job_from_json(const Json& job, int64_t now) {
    // A non-object element still yields a Job, with every field built from no members.
    if (!job.is_object()) return job_from_members({}, now);
    JobMembers m;
    m.job_id = copy_member(job, "job_id");
    m.name = copy_member(job, "name");
    m.partition = copy_member(job, "partition");
    m.job_state = copy_member(job, "job_state");
    m.time = copy_member(job, "time");
    m.start_time = copy_member(job, "start_time");
    m.end_time = copy_member(job, "end_time");
    m.node_count = copy_member(job, "node_count");
    m.nodes = copy_member(job, "nodes");
    m.state_reason = copy_member(job, "state_reason");
    m.array_job_id = copy_member(job, "array_job_id");
    m.array_task_id = copy_member(job, "array_task_id");
    m.array_task_string = copy_member(job, "array_task_string");
    return job_from_members(m, now);
}

std::optional<std::vector<Job>> jobs_from_squeue_json(std::string_view text, const std::string& user, int64_t now) {
    Json doc = read_json(text);
    // Text that is not JSON fails; valid JSON without a "jobs" array gives an empty list.
    if (doc.is_discarded()) return std::nullopt;
    std::vector<Job> jobs;
    if (!doc.is_object()) return jobs;
    const Json* list = json_member(doc, "jobs");
    if (!list || !list->is_array()) return jobs;
    for (const Json& e : *list) {
        if (e.is_object()) {
            const Json* owner = json_member(e, "user_name");
            // Only a string user_name that differs drops the job; an element with no owner, or a
            // non-string one, is kept.
            if (owner && owner->is_string() && owner->get_ref<const std::string&>() != user) continue;
        }
        jobs.push_back(job_from_json(e, now));
    }
    return jobs;
}

bool is_asked_job(const Json& job, std::string_view job_id) {
    // job_id_order parses the asked id into a kind with its numbers; an id it cannot read matches
    // nothing.
    const auto asked = job_id_order(job_id);
    if (!asked || !job.is_object()) return false;
    const auto own = given_count(json_member(job, "job_id"));
    const auto array = array_of(json_member(job, "array_job_id"));
    switch (asked->kind) {
        case JobIdKind::Plain: return own == asked->number;
        case JobIdKind::Task:
            return array == asked->number && given_count(json_member(job, "array_task_id")) == asked->task;
        // The pending remainder of an array is the record whose own job_id equals the array's id.
        case JobIdKind::Remainder: return array == asked->number && own == asked->number;
    }
    return false;
}

std::optional<Json> matching_job_detail(std::string_view text, std::string_view job_id) {
    Json doc = read_json(text);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const Json* list = json_member(doc, "jobs");
    if (!list || !list->is_array()) return std::nullopt;
    // The first matching element is copied out; later duplicates are ignored.
    for (const Json& e : *list)
        if (is_asked_job(e, job_id)) return e;
    return std::nullopt;
}

bool is_job_list(std::string_view text) {
    Json doc = read_json(text);
    if (doc.is_discarded() || !doc.is_object()) return false;
    const Json* list = json_member(doc, "jobs");
    return list && list->is_array();
}

std::string parse_cluster_name(std::string_view text) {
    for (std::string_view line : text::split_lines(text)) {
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The key is trimmed, so "ClusterName = c" also matches; the first such line wins.
        if (text::trim(line.substr(0, eq)) == "ClusterName") return std::string(text::trim(line.substr(eq + 1)));
    }
    return "unknown";
}

std::optional<std::string> parse_submitted_job_id(std::string_view text) {
    const std::vector<std::string_view> words = text::split_whitespace(text);
    if (words.empty()) return std::nullopt;
    static constexpr std::string_view SUBMITTED[] = {"Submitted", "batch", "job"};
    // The loop bound leaves one word after the three, and that word is returned as the id.
    for (size_t i = 0; i + std::size(SUBMITTED) < words.size(); ++i)
        if (std::equal(std::begin(SUBMITTED), std::end(SUBMITTED), words.begin() + static_cast<ptrdiff_t>(i)))
            return std::string(words[i + std::size(SUBMITTED)]);
    const std::string_view last = words.back();
    // Otherwise the last word is used. When it holds ';' with only digits before it, those digits
    // are the id: "123;c" gives 123, while "x;c" or ";c" return the whole word.
    const std::string_view before_cluster = last.substr(0, last.find(';'));
    if (before_cluster.size() < last.size() && !before_cluster.empty() &&
        std::all_of(before_cluster.begin(), before_cluster.end(), text::is_ascii_digit))
        return std::string(before_cluster);
    return std::string(last);
}

std::vector<std::string> parse_partition_names(std::string_view text) {
    std::vector<std::string> names;
    for (std::string_view line : text::split_lines(text)) {
        std::string_view t = text::trim(line);
        if (!t.empty()) names.push_back(without_trailing_stars(t));
    }
    return names;
}

void PartitionLines::line(std::string_view line) {
    constexpr size_t FIELDS = 9;
    std::array<std::string_view, FIELDS> f;
    size_t start = 0;
    for (size_t k = 0; k < FIELDS; ++k) {
        // A missing bar sets start past the end, so a line with fewer than nine fields adds no
        // row. A bar after the ninth field cuts it, and the rest is dropped. Example: "a|b" stops
        // at the third field.
        if (start > line.size()) return;  // fewer than nine fields
        const size_t bar = std::min(line.find('|', start), line.size());
        f[k] = text::trim(line.substr(start, bar - start));
        start = bar + 1;
    }
    rows.push_back({without_trailing_stars(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
                    std::string(f[4]), std::string(f[5]), std::string(f[6]), std::string(f[7]), std::string(f[8])});
    const PartitionRow& r = rows.back();
    // Each string's heap room goes into heap_, which held() reports against the answer's cap.
    for (const std::string* t :
         {&r.partition, &r.avail, &r.timelimit, &r.nodes, &r.state, &r.nodelist, &r.cpus, &r.memory, &r.gres})
        heap_ += heap_bytes(*t);
}

std::vector<PartitionRow> parse_partition_rows(std::string_view text) {
    PartitionLines lines;
    for_each_line(text, [&](std::string_view line) { lines.line(line); });
    return std::move(lines.rows);
}

NodeInfo node_from_json(const Json& node) {
    NodeInfo info;
    if (!node.is_object()) return info;
    auto put = [&](const char* key, std::string value) {
        // Empty values are not stored, so an absent or blank member leaves no key.
        if (!value.empty()) info[key] = std::move(value);
    };
    static const std::pair<const char*, const char*> plain[] = {
        {"NodeName", "name"},    {"CPUTot", "cpus"}, {"RealMemory", "real_memory"},
        {"FreeMem", "free_mem"}, {"Gres", "gres"},   {"Partitions", "partitions"},
    };
    if (const Json* state = json_member(node, "state")) {
        if (state->is_array()) {
            std::string joined;
            // A state list is joined with '+', skipping non-strings: ["IDLE","DRAIN"] gives
            // IDLE+DRAIN.
            for (const Json& s : *state) {
                if (!s.is_string()) continue;
                if (!joined.empty()) joined += '+';
                joined += s.get_ref<const std::string&>();
            }
            put("State", joined);
        } else {
            put("State", json_text(*state));
        }
    }
    for (const auto& [key, name] : plain) {
        const Json* v = json_member(node, name);
        if (v && !is_unknown_figure(*v)) put(key, json_text(*v));
    }
    // The JSON load is in hundredths; shown like the text form's CPULoad=0.46.
    if (const Json* load = json_member(node, "cpu_load"); load && !is_unknown_figure(*load)) {
        auto n = json_number(*load);
        // Example: 46 becomes 0.46; a load that is not a number is shown as its JSON text.
        put("CPULoad", n ? text::format_fixed(*n / 100.0, 2) : json_text(*load));
    }
    return info;
}

std::optional<std::vector<NodeInfo>> nodes_from_json(std::string_view text) {
    Json doc = read_json(text);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const Json* list = json_member(doc, "nodes");
    // No "nodes" member fails, while a non-array one gives an empty list.
    if (!list) return std::nullopt;
    std::vector<NodeInfo> nodes;
    if (!list->is_array()) return nodes;
    for (const Json& n : *list) nodes.push_back(node_from_json(n));
    return nodes;
}

namespace {

// What one entry of a NodeInfo takes beyond its texts' own room: the
// node of the hash table (its link, the pair, the cached hash).
constexpr size_t NODE_ENTRY_BYTES = sizeof(std::pair<const std::string, std::string>) + 2 * sizeof(void*);

}  // namespace

void NodeRecordLines::line(std::string_view raw) {
    std::string_view line = text::trim(raw);
    // A blank line closes the record: end() keeps it when not empty, and clearing latest_ stops
    // the next word from joining the previous key.
    if (line.empty()) {
        end();
        current_ = NodeInfo();
        latest_.clear();
        return;
    }
    size_t pos = 0;
    for (std::string_view token = text::next_word(line, pos); !token.empty(); token = text::next_word(line, pos)) {
        size_t eq = token.find('=');
        // A valid key starts or replaces an entry. heap_ counts a new entry's node and key once,
        // and a replaced value's old room is taken off before the new room is added.
        if (eq != std::string_view::npos && eq > 0 && is_node_key(token.substr(0, eq))) {
            latest_ = std::string(token.substr(0, eq));
            auto [at, added] = current_.try_emplace(latest_);
            if (added) heap_ += NODE_ENTRY_BYTES + heap_bytes(at->first);
            heap_ -= heap_bytes(at->second);
            at->second = std::string(token.substr(eq + 1));
            heap_ += heap_bytes(at->second);
        } else if (!latest_.empty()) {
            std::string& value = current_[latest_];
            heap_ -= heap_bytes(value);
            if (!value.empty()) value += ' ';
            value += token;
            heap_ += heap_bytes(value);
        }
        // Once over most, the rest of the line is not read; the caller then sees held() above
        // most.
        if (held() > most) return;
    }
}

void NodeRecordLines::end() {
    if (current_.empty()) return;
    // The hash table's bucket array is counted only when the record is kept.
    heap_ += current_.bucket_count() * sizeof(void*);
    rows.push_back(std::move(current_));
    current_ = NodeInfo();
}

std::vector<NodeInfo> parse_node_records(std::string_view text) {
    NodeRecordLines lines;
    for_each_line(text, [&](std::string_view line) { lines.line(line); });
    // The last record needs no blank line after it.
    lines.end();
    return std::move(lines.rows);
}

bool split_history_line(std::string_view line, HistoryFields& f) {
    constexpr size_t TAIL = HISTORY_FIELDS_AFTER_NAME;
    const size_t first = line.find('|');
    if (first == std::string_view::npos) return false;
    std::array<size_t, TAIL> seps{};  // the separators before the fields after the name
    // The first field ends at the first bar, and the TAIL fields after the second are cut from the
    // right end, so the second field keeps any bars inside it. A line with fewer than TAIL + 1
    // bars returns false.
    size_t end = line.size();
    for (size_t k = TAIL; k-- > 0;) {
        // Searching from end - 1 never returns npos, since first lies before it. Reaching first
        // means there are too few bars.
        const size_t sep = line.rfind('|', end - 1);
        if (sep == first) return false;
        seps[k] = end = sep;
    }
    f[0] = trim_field(line.substr(0, first));
    size_t from = first + 1;
    for (size_t k = 0; k < TAIL; ++k) {
        f[k + 1] = trim_field(line.substr(from, seps[k] - from));
        from = seps[k] + 1;
    }
    f[TAIL + 1] = trim_field(line.substr(from));
    return true;
}

std::vector<HistoryRow> parse_history_rows(std::string_view text) {
    std::vector<HistoryRow> rows;
    HistoryRowArena arena;
    for_each_line(text, [&](std::string_view line) {
        HistoryFields f;
        // Lines that do not split are skipped; the arena builds each row from its fields.
        if (split_history_line(line, f)) rows.push_back(arena.make(f));
    });
    return rows;
}

std::optional<JobStats> parse_job_stats(std::string_view text) {
    for (std::string_view line : text::split_lines(text)) {
        auto f = split_on(line, '|');
        if (f.size() < 3) continue;
        // The first line with three or more fields, not all of the first three empty, wins; its
        // fields are trimmed.
        if (f[0].empty() && f[1].empty() && f[2].empty()) continue;
        return JobStats{f[0], f[1], f[2]};
    }
    return std::nullopt;
}

void FilesystemLines::line(std::string_view line) {
    // The first line is the heading and is skipped, whatever it holds.
    if (!std::exchange(heading_seen_, true)) return;
    constexpr size_t FIRST = 5;
    std::array<std::string_view, FIRST> w;
    size_t pos = 0;
    for (auto& word : w)
        if ((word = text::next_word(line, pos)).empty()) return;
    // A line needs five words and a mount point. The mount point takes every later word joined by
    // one space, so a path with spaces survives, but runs of spaces collapse to one.
    std::string mount(text::next_word(line, pos));
    if (mount.empty()) return;
    for (std::string_view more = text::next_word(line, pos); !more.empty(); more = text::next_word(line, pos))
        (mount += ' ') += more;
    rows.push_back({std::string(w[0]), std::string(w[1]), std::string(w[2]), std::string(w[3]), std::string(w[4]),
                    std::move(mount)});
    const FilesystemRow& r = rows.back();
    for (const std::string* t : {&r.filesystem, &r.size, &r.used, &r.avail, &r.use_percent, &r.mount_point})
        heap_ += heap_bytes(*t);
}

std::vector<FilesystemRow> parse_filesystems(std::string_view text) {
    FilesystemLines lines;
    for_each_line(text, [&](std::string_view line) { lines.line(line); });
    return std::move(lines.rows);
}

FilesystemTable read_df_answer(std::string_view out, bool failed, std::string_view err) {
    return read_df_answer(parse_filesystems(out), failed, err);
}

FilesystemTable read_df_answer(std::vector<FilesystemRow> rows, bool failed, std::string_view err) {
    // One line of an error text that came from outside: enough to name the
    // mount and the reason, never a screenful.
    constexpr size_t ERROR_LINE_MAX_CHARS = 200;
    FilesystemTable table{std::move(rows), std::nullopt};
    if (!failed) return table;
    // A failed run always sets unreadable; it stays empty when no line of err shows anything.
    table.unreadable.emplace();
    for (std::string_view line : text::split_lines(err)) {
        // The reason is the first line that is not empty after being cut to one line of at most
        // 200 chars and passed through terminal_safe.
        std::string shown = text::terminal_safe(text::one_line(line, ERROR_LINE_MAX_CHARS));
        if (shown.empty()) continue;
        *table.unreadable = std::move(shown);
        break;
    }
    return table;
}

std::vector<double> parse_gpu_values(std::string_view text) {
    std::vector<double> values;
    for (std::string_view line : text::split_lines(text))
        if (auto v = text::parse_float(text::trim(line))) values.push_back(*v);
    return values;
}

}  // namespace kelvane
