// The Jobs tab's state: search, sort, marks, moves, keys and refresh.
#include "tabs/monitor/monitor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "slurm_api/array_tasks.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {

namespace {

// Full Unicode lower-casing, with a fast path for ASCII text.
void append_lower(std::string& out, std::string_view s) {
    // A single byte of 0x80 or above sends the whole piece through the full Unicode lowering. Only
    // all-ASCII pieces are lowered byte by byte in place. Either way keys_of reads its offsets
    // from the buffer's size afterwards, so a change in length under lowering still leaves the
    // offsets right.
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out += text::to_lower(s);
            return;
        }
    }
    const size_t at = out.size();
    out.resize(at + s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        out[at + i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

// Digits only, at most nine of them.
bool small_number(std::string_view s, uint64_t& v) {
    // Nine digits at most keep each part below 10^9, so the sum in elapsed_secs cannot overflow.
    // Empty parts fail, which sends texts like "1::3" to duration_secs.
    if (s.empty() || s.size() > 9) return false;
    v = 0;
    for (char c : s) {
        if (!text::is_ascii_digit(c)) return false;
        v = v * 10 + uint64_t(c - '0');
    }
    return true;
}

// duration_secs, quicker for the "[D-]H:M:S" texts the backends write.
double elapsed_secs(std::string_view t) {
    // Example: "2-03:04:05" gives 2*86400 + 3*3600 + 4*60 + 5 = 183845. A text with one colon,
    // such as "04:05", or with any part that is not a small number, goes to duration_secs instead.
    // Parts are not range-checked, so "0:75:00" gives 4500.
    uint64_t days = 0, h = 0, m = 0, sec = 0;
    std::string_view rest = t;
    if (size_t dash = t.find('-'); dash != std::string_view::npos) {
        if (!small_number(t.substr(0, dash), days)) return duration_secs(t);
        rest = t.substr(dash + 1);
    }
    const size_t c1 = rest.find(':');
    const size_t c2 = c1 == std::string_view::npos ? c1 : rest.find(':', c1 + 1);
    if (c2 == std::string_view::npos || !small_number(rest.substr(0, c1), h) ||
        !small_number(rest.substr(c1 + 1, c2 - c1 - 1), m) || !small_number(rest.substr(c2 + 1), sec))
        return duration_secs(t);
    return double(days * 86400 + h * 3600 + m * 60 + sec);
}

// The name, id, state and partition are appended lowered to one shared buffer, and the field
// boundaries are recorded as offsets into it. This lets a search match inside one field without
// matching across two adjacent fields.
JobKeys keys_of(const Job& job, std::string& lower) {
    JobKeys k;
    auto offset = [&] { return static_cast<uint32_t>(lower.size()); };
    k.start = offset();
    append_lower(lower, job.name);
    k.name_end = offset();
    append_lower(lower, job.job_id);
    k.id_end = offset();
    append_lower(lower, job.state);
    k.state_end = offset();
    append_lower(lower, job.partition);
    k.end = offset();
    return k;
}

std::string_view field(const std::string& lower, uint32_t from, uint32_t to) {
    return std::string_view(lower).substr(from, to - from);
}

// `q` must already be lowered. A match is a substring of any one of the four fields.
bool keys_match(const std::string& q, const std::string& lower, const JobKeys& k) {
    const std::string_view fields[] = {field(lower, k.start, k.name_end), field(lower, k.name_end, k.id_end),
                                       field(lower, k.id_end, k.state_end), field(lower, k.state_end, k.end)};
    for (std::string_view f : fields)
        if (f.find(q) != std::string_view::npos) return true;
    return false;
}

// The keys of the current job list, dropped when the list changed.
JobListKeys& list_keys(const MonitorState& s) {
    // The derived caches belong to one generation of the job list, and a new generation clears all
    // of them. Each column's rank vector is reset to empty, and that emptiness is how column_ranks
    // tells that it has not been built.
    JobListKeys& keys = s.keys;
    if (keys.generation != s.job_list.generation()) {
        keys.lower.clear();
        keys.texts.clear();
        keys.secs.clear();
        keys.ranks.assign(SortOrder<JobColumn>::COUNT, {});
        keys.visible.reset();
        keys.generation = s.job_list.generation();
    }
    return keys;
}

// Built on demand when their count differs from the list's. The lowered buffer is rebuilt together
// with them, so the offsets always point into the current buffer.
const JobListKeys& search_texts(const MonitorState& s) {
    JobListKeys& keys = list_keys(s);
    if (keys.texts.size() != s.job_list.size()) {
        keys.texts.clear();
        keys.texts.reserve(s.job_list.size());
        keys.lower.clear();
        for (const Job& j : s.job_list) keys.texts.push_back(keys_of(j, keys.lower));
    }
    return keys;
}

// The elapsed time of each job in seconds, parsed once per list generation, in list order.
const std::vector<double>& elapsed_seconds(const MonitorState& s) {
    JobListKeys& keys = list_keys(s);
    if (keys.secs.size() != s.job_list.size()) {
        keys.secs.clear();
        keys.secs.reserve(s.job_list.size());
        for (const Job& j : s.job_list) keys.secs.push_back(elapsed_secs(j.elapsed));
    }
    return keys.secs;
}

using sortable_table::JobIdKey;

// Ids compare by job or array number, then task, when both start with a
// number, else as bytes. That is not a total order when both kinds occur,
// so only numbered ids use ranks.
bool id_less(const JobIdKey& a, const JobIdKey& b) { return sortable_table::job_id_key_order(a, b) < 0; }

// Ranks are built once per column per generation; a rank vector whose size equals the job count
// counts as built. An empty result tells compute_visible to sort with a comparator instead. That
// happens when ids lack a leading number, or when any elapsed time is NaN; in the NaN case nothing
// is stored, so the build is tried again on the next call.
const std::vector<uint32_t>& column_ranks(const MonitorState& s, JobColumn column) {
    JobListKeys& keys = list_keys(s);
    std::vector<uint32_t>& rank = keys.ranks[static_cast<uint8_t>(column)];
    const std::vector<Job>& jobs = s.job_list;
    const size_t n = jobs.size();
    if (rank.size() == n) return rank;
    switch (column) {
        case JobColumn::Id: {
            std::vector<std::pair<JobIdKey, uint32_t>> entries;
            entries.reserve(n);
            bool mixed = false;
            for (uint32_t i = 0; i < n; ++i) {
                const JobIdKey key = sortable_table::job_id_key(jobs[i].job_id);
                mixed = mixed || !key.order;
                entries.push_back({key, i});
            }
            // Ids without a number (rare) sort with the comparator itself.
            if (!mixed) sortable_table::ranks_by_key(std::move(entries), id_less, rank);
            break;
        }
        case JobColumn::Name: {
            // This call builds the lowered buffer and offsets, so names rank by their lowered
            // bytes.
            search_texts(s);
            // Names are mostly distinct: sort them directly.
            std::vector<std::pair<std::string_view, uint32_t>> entries;
            entries.reserve(n);
            for (uint32_t i = 0; i < n; ++i)
                entries.push_back({field(keys.lower, keys.texts[i].start, keys.texts[i].name_end), i});
            sortable_table::ranks_by_key(std::move(entries), std::less<std::string_view>(), rank);
            break;
        }
        case JobColumn::Partition:
            sortable_table::ranks_of_texts(
                n, [&](uint32_t i) { return std::string_view(jobs[i].partition); }, rank);
            break;
        case JobColumn::State:
            sortable_table::ranks_of_texts(
                n, [&](uint32_t i) { return std::string_view(jobs[i].state); }, rank);
            break;
        // Every other column ranks by the parsed elapsed seconds.
        default: {
            const auto& secs = elapsed_seconds(s);
            std::vector<std::pair<double, uint32_t>> entries;
            entries.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                if (std::isnan(secs[i])) return rank;
                entries.push_back({secs[i], i});
            }
            sortable_table::ranks_by_key(std::move(entries), std::less<double>(), rank);
            break;
        }
    }
    return rank;
}

// Removes the last UTF-8 character rather than the last byte. Example: "é" ends in C3 A9; i moves
// back from A9 to C3, and both bytes are erased.
void pop_last_char(std::string& s) {
    if (s.empty()) return;
    size_t i = s.size() - 1;
    // Back over continuation bytes to the start of the last character.
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    s.erase(i);
}

// Enter leaves search mode and keeps the query as the filter, while Esc also clears the query.
// Every key in search mode returns no effect.
Effect search_key(MonitorState& s, const tui::KeyEvent& key) {
    switch (key.code) {
        case tui::KeyCode::Char: text::append_utf8(s.search_query, key.ch); break;
        case tui::KeyCode::Backspace: pop_last_char(s.search_query); break;
        case tui::KeyCode::Enter: s.search_active = false; break;
        case tui::KeyCode::Esc:
            s.search_active = false;
            s.search_query.clear();
            break;
        default: break;
    }
    return effect::None{};
}

// A search for "A_T" names task T of array A, which may still wait in the
// array's pending remainder "A_[...]".
struct ArrayTask {
    std::string remainder_prefix;  // "A_["
    uint64_t task = 0;
};

// Example: "12_3" gives the prefix "12_[" and task 3. A query is rejected when it has no array
// digits before the underscore, has anything but digits on either side, or has more than 18 task
// digits; 18 digits keep the task value within uint64.
std::optional<ArrayTask> array_task_query(std::string_view query) {
    const std::string_view q = text::trim(query);
    const size_t underscore = q.find('_');
    uint64_t task = 0;
    if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
    const std::string_view array = q.substr(0, underscore), rest = q.substr(underscore + 1);
    if (!std::all_of(array.begin(), array.end(), text::is_ascii_digit) || rest.empty() || rest.size() > 18 ||
        !std::all_of(rest.begin(), rest.end(), text::is_ascii_digit))
        return std::nullopt;
    for (char c : rest) task = task * 10 + uint64_t(c - '0');
    return ArrayTask{std::string(array) + "_[", task};
}

// Only ids starting with "A_[" are parsed. Example: "12_[3-7]" holds task 5 when holds_task finds
// 5 in the parsed set.
bool pending_holds(const Job& job, const ArrayTask& asked) {
    if (!text::starts_with(job.job_id, asked.remainder_prefix)) return false;
    const auto tasks = remainder_tasks(job.job_id);
    return tasks && holds_task(*tasks, asked.task);
}

// The array number of a pending remainder's id ("A_[...]").
std::optional<uint64_t> remainder_array(std::string_view id) {
    // Any id that job_id_order does not classify as a remainder gives no array.
    const auto order = job_id_order(id);
    if (!order || order->kind != JobIdKind::Remainder) return std::nullopt;
    return order->number;
}

// Where the job with this id now is among the visible rows; a pending
// remainder whose set shrank since (its id changed as tasks started) is
// found by its array.
std::optional<size_t> visible_row_of(const MonitorState& s, const std::string& id) {
    // An exact id match comes first. Example: a highlighted "12_[3-7]" that became "12_[4-7]"
    // after task 3 started is found by its array number, 12.
    const auto& rows = visible_job_indices(s);
    for (size_t i = 0; i < rows.size(); ++i)
        if (s.job_list[rows[i]].job_id == id) return i;
    const auto array = remainder_array(id);
    if (!array) return std::nullopt;
    for (size_t i = 0; i < rows.size(); ++i)
        if (remainder_array(s.job_list[rows[i]].job_id) == array) return i;
    return std::nullopt;
}

// Marks after a new list: a job still listed keeps its mark, a remainder's
// mark moves to its array's remainder of now, a gone job's mark is dropped.
void follow_marks(MonitorState& s) {
    // The views in `listed` and the pointers in `remainders` point into job_list, which stays
    // unchanged within this function. When an array appears with more than one remainder, emplace
    // keeps the first one listed.
    if (s.selected_ids.empty()) return;
    std::unordered_set<std::string_view> listed;
    std::unordered_map<uint64_t, const std::string*> remainders;
    for (const Job& j : s.job_list) {
        listed.insert(j.job_id);
        if (auto array = remainder_array(j.job_id)) remainders.emplace(*array, &j.job_id);
    }
    std::unordered_set<std::string> kept;
    for (const std::string& id : s.selected_ids) {
        if (listed.count(id)) {
            kept.insert(id);
        } else if (auto array = remainder_array(id)) {
            if (auto it = remainders.find(*array); it != remainders.end()) kept.insert(*it->second);
        }
    }
    s.selected_ids = std::move(kept);
}

}  // namespace

MonitorState new_monitor_state() { return MonitorState{}; }

namespace {

// The rows are filtered first, case-insensitively, and then sorted. A query of the form "A_T" also
// keeps the pending remainder holding that task. Fewer than two rows need no sorting.
std::vector<size_t> compute_visible(const MonitorState& s) {
    std::vector<size_t> rows;
    rows.reserve(s.job_list.size());
    if (s.search_query.empty()) {
        for (size_t i = 0; i < s.job_list.size(); ++i) rows.push_back(i);
    } else {
        const auto& keys = search_texts(s);
        const std::string q = text::to_lower(s.search_query);
        const std::optional<ArrayTask> task = array_task_query(q);
        for (size_t i = 0; i < s.job_list.size(); ++i)
            if (keys_match(q, keys.lower, keys.texts[i]) || (task && pending_holds(s.job_list[i], *task)))
                rows.push_back(i);
    }
    if (rows.size() < 2) return rows;
    const JobColumn col = s.sort.effective();
    const bool asc = s.sort.ascending;
    const auto& rank = column_ranks(s, col);
    if (!rank.empty()) {
        sortable_table::order_by_rank(rows, rank, asc);
    } else if (col == JobColumn::Id) {
        std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
            return sortable_table::before(
                sortable_table::job_id_key_order(sortable_table::job_id_key(s.job_list[a].job_id),
                                                 sortable_table::job_id_key(s.job_list[b].job_id)),
                asc);
        });
    } else {
        // Times that are not numbers compare equal to every other time.
        const auto& secs = elapsed_seconds(s);
        std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
            return sortable_table::before(sortable_table::float_order(secs[a], secs[b]), asc);
        });
    }
    return rows;
}

}  // namespace

// The visible rows are cached per query as well. The query is compared here because the cache's
// get call is handed only the list and the sort order.
const std::vector<size_t>& visible_job_indices(const MonitorState& s) {
    JobListKeys& keys = list_keys(s);
    if (keys.visible_query != s.search_query) {
        keys.visible.reset();
        keys.visible_query = s.search_query;
    }
    return keys.visible.get(s.job_list, s.sort, [&] { return compute_visible(s); });
}

std::optional<std::string> selected_job_id(const MonitorState& s) {
    // `selected` indexes the visible rows, not job_list. An index beyond them, for example after a
    // search narrowed the rows, gives no job.
    if (!s.table.selected) return std::nullopt;
    const auto& rows = visible_job_indices(s);
    if (*s.table.selected >= rows.size()) return std::nullopt;
    return s.job_list[rows[*s.table.selected]].job_id;
}

std::vector<std::string> target_job_ids(const MonitorState& s) {
    // Marks take precedence over the highlight. Their order follows the set's iteration and is
    // unspecified.
    if (!s.selected_ids.empty()) return {s.selected_ids.begin(), s.selected_ids.end()};
    if (auto id = selected_job_id(s)) return {*id};
    return {};
}

void select_next_job(MonitorState& s) {
    size_t n = visible_job_indices(s).size();
    if (n == 0) return;
    // The highlight stops at the last row. Without a selection, the first press lands on row 1, or
    // on row 0 when only one row is visible.
    s.table.selected = s.table.selected ? std::min(n - 1, *s.table.selected + 1) : std::min<size_t>(n - 1, 1);
}

Effect monitor_click(MonitorState& s, tui::Rect area, uint16_t row) {
    // Clicks on the table are ignored while the inspector is open.
    if (!s.job_inspector)
        sortable_table::click_table_row(s.table, jobs_areas(s, area).table, row, visible_job_indices(s).size());
    return effect::None{};
}

// The highlighted id must be read before job_list is replaced, because it is found through the old
// visible rows. The inspector is refreshed even when the job query failed.
void refresh_jobs(MonitorState& s, const SlurmBackend& backend) {
    // The highlight and the marks name jobs, not rows: rows may come and
    // go above them (an array task starting), and an action on "the
    // highlighted job" must reach the one the user chose.
    const std::optional<std::string> highlighted = selected_job_id(s);
    // A failed query keeps the rows (and marks) of the last good one.
    auto jobs = backend.list_jobs(std::nullopt);
    if (jobs) {
        s.job_list = std::move(*jobs);
        follow_marks(s);
        // A job that is gone leaves the highlight where it was.
        if (highlighted) {
            if (auto row = visible_row_of(s, *highlighted)) s.table.selected = *row;
        }
        s.freshness.read_now();
    } else {
        s.freshness.failed();
    }
    if (s.job_inspector) refresh_inspector(*s.job_inspector, backend);
}

void open_inspector(MonitorState& s, const SlurmBackend& backend, const std::string& job_id, bool gpu_enabled) {
    // The inspector is fully opened and refreshed before it replaces any inspector already held.
    InspectorState in = new_inspector_state(gpu_enabled);
    inspector_open_job(in, job_id, backend);
    s.job_inspector = std::move(in);
}

// An open inspector takes every key, and Esc there closes it. In search mode, keys edit the query
// instead. Otherwise Esc clears the marks if there are any, and only when there are none does it
// clear the query.
Effect monitor_handle_key(MonitorState& s, const tui::KeyEvent& key) {
    if (s.job_inspector) {
        InspectorKeyResult r = inspector_handle_key(*s.job_inspector, key);
        if (r.close) s.job_inspector.reset();
        return r.action;
    }
    if (s.search_active) return search_key(s, key);

    switch (key.code) {
        case tui::KeyCode::Up: sortable_table::move_up(s.table); return effect::None{};
        case tui::KeyCode::Down: select_next_job(s); return effect::None{};
        case tui::KeyCode::Enter: break;
        case tui::KeyCode::Esc:
            if (!s.selected_ids.empty()) s.selected_ids.clear();
            else s.search_query.clear();
            return effect::None{};
        case tui::KeyCode::Char: break;
        default: return effect::None{};
    }

    // Enter and 'i' only request inspection of the highlighted job through the returned effect.
    // The monitor does not open the inspector itself.
    if (key.code == tui::KeyCode::Enter || key.is_char(U'i')) {
        if (auto id = selected_job_id(s)) return effect::Inspect{std::move(*id)};
        return effect::None{};
    }
    switch (key.ch) {
        case U'k': sortable_table::move_up(s.table); break;
        case U'j': select_next_job(s); break;
        case U' ':
            if (auto id = selected_job_id(s)) {
                // erase returns 0 when the id was not marked, so the same key toggles a mark on
                // and off.
                if (!s.selected_ids.erase(*id)) s.selected_ids.insert(*id);
            }
            break;
        case U'/': s.search_active = true; break;
        case U'h':
        case U'u':
        case U'x': {
            auto ids = target_job_ids(s);
            // Hold, release and cancel act on the marks or, failing those, on the highlighted job.
            // With neither, nothing is sent.
            if (ids.empty()) break;
            if (key.ch == U'h') return effect::Hold{std::move(ids)};
            if (key.ch == U'u') return effect::Release{std::move(ids)};
            return effect::Cancel{std::move(ids)};
        }
        case U'r': return effect::Refresh{};
        case U's':
        case U'S': s.sort.apply_key(key); break;
        default: break;
    }
    return effect::None{};
}

}  // namespace kelvane
