// The Jobs tab's state: search, sort, marks, moves, keys and refresh.
#include "tabs/monitor/monitor.h"

#include <algorithm>

#include "text.h"
#include "values.h"

namespace kelvane {

namespace {

JobKeys keys_of(const Job& job) {
    JobKeys k;
    k.name_lower = text::to_lower(job.name);
    k.id_lower = text::to_lower(job.job_id);
    k.state_lower = text::to_lower(job.state);
    k.partition_lower = text::to_lower(job.partition);
    k.id_number = leading_u64(job.job_id);
    k.elapsed_secs = duration_secs(job.elapsed);
    return k;
}

const std::vector<JobKeys>& job_keys(const MonitorState& s) {
    if (s.keys_for != s.job_list.data() || s.keys_cache.size() != s.job_list.size()) {
        s.keys_cache.clear();
        s.keys_cache.reserve(s.job_list.size());
        for (const Job& j : s.job_list) s.keys_cache.push_back(keys_of(j));
        s.keys_for = s.job_list.data();
    }
    return s.keys_cache;
}

// Three-way comparison of one column, ascending; 0 = equal.
int compare_ids(const std::optional<uint64_t>& na, const std::optional<uint64_t>& nb, const std::string& a,
                const std::string& b) {
    if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_texts(const std::string& a, const std::string& b) {
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Unordered values (NaN) compare equal.
int compare_secs(double a, double b) { return a < b ? -1 : b < a ? 1 : 0; }

int compare_keyed(uint8_t column, const Job& a, const JobKeys& ka, const Job& b, const JobKeys& kb) {
    switch (column) {
    case 0: return compare_ids(ka.id_number, kb.id_number, a.job_id, b.job_id);
    case 1: return compare_texts(ka.name_lower, kb.name_lower);
    case 2: return compare_texts(a.partition, b.partition);
    case 3: return compare_texts(a.state, b.state);
    case 4: return compare_secs(ka.elapsed_secs, kb.elapsed_secs);
    default: return 0;
    }
}

bool keys_match(const std::string& q, const JobKeys& k) {
    return k.name_lower.find(q) != std::string::npos || k.id_lower.find(q) != std::string::npos ||
           k.state_lower.find(q) != std::string::npos || k.partition_lower.find(q) != std::string::npos;
}

void pop_last_char(std::string& s) {
    if (s.empty()) return;
    size_t i = s.size() - 1;
    // Back over continuation bytes to the start of the last character.
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    s.erase(i);
}

MonitorAction search_key(MonitorState& s, const tui::KeyEvent& key) {
    switch (key.code) {
    case tui::KeyCode::Char:
        text::append_utf8(s.search_query, key.ch);
        break;
    case tui::KeyCode::Backspace:
        pop_last_char(s.search_query);
        break;
    case tui::KeyCode::Enter:
        s.search_active = false;
        break;
    case tui::KeyCode::Esc:
        s.search_active = false;
        s.search_query.clear();
        break;
    default:
        break;
    }
    return monitor_action::None{};
}

}  // namespace

MonitorState new_monitor_state() { return MonitorState{}; }

bool job_matches(const std::string& lower_query, const Job& job) {
    return keys_match(lower_query, keys_of(job));
}

bool job_row_cmp(uint8_t column, bool ascending, const Job& a, const Job& b) {
    int c = compare_keyed(column, a, keys_of(a), b, keys_of(b));
    return ascending ? c < 0 : c > 0;
}

std::vector<size_t> visible_job_indices(const MonitorState& s) {
    const auto& keys = job_keys(s);
    std::vector<size_t> rows;
    rows.reserve(s.job_list.size());
    if (s.search_query.empty()) {
        for (size_t i = 0; i < s.job_list.size(); ++i) rows.push_back(i);
    } else {
        std::string q = text::to_lower(s.search_query);
        for (size_t i = 0; i < s.job_list.size(); ++i)
            if (keys_match(q, keys[i])) rows.push_back(i);
    }
    if (rows.size() >= 2) {
        const uint8_t col = s.sort_column;
        const bool asc = s.sort_ascending;
        std::stable_sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
            int c = compare_keyed(col, s.job_list[a], keys[a], s.job_list[b], keys[b]);
            return asc ? c < 0 : c > 0;
        });
    }
    return rows;
}

std::vector<const Job*> visible_jobs(const MonitorState& s) {
    std::vector<const Job*> out;
    for (size_t i : visible_job_indices(s)) out.push_back(&s.job_list[i]);
    return out;
}

std::optional<std::string> selected_job_id(const MonitorState& s) {
    if (!s.table.selected) return std::nullopt;
    auto rows = visible_job_indices(s);
    if (*s.table.selected >= rows.size()) return std::nullopt;
    return s.job_list[rows[*s.table.selected]].job_id;
}

std::vector<std::string> target_job_ids(const MonitorState& s) {
    if (!s.selected_ids.empty()) return {s.selected_ids.begin(), s.selected_ids.end()};
    if (auto id = selected_job_id(s)) return {*id};
    return {};
}

void select_next_job(MonitorState& s) {
    size_t n = visible_job_indices(s).size();
    if (n == 0) return;
    s.table.selected = s.table.selected ? std::min(n - 1, *s.table.selected + 1) : std::min<size_t>(n - 1, 1);
}

void select_previous_job(MonitorState& s) {
    s.table.selected = s.table.selected && *s.table.selected > 0 ? *s.table.selected - 1 : 0;
}

void monitor_click_row(MonitorState& s, uint16_t row) {
    if (s.job_inspector) return;
    const size_t above = (s.search_active || !s.search_query.empty()) ? 2 : 1;
    if (row < above) return;
    size_t index = s.table.offset + (row - above);
    if (index < visible_job_indices(s).size()) s.table.selected = index;
}

void refresh_jobs(MonitorState& s, const SlurmBackend& backend) {
    s.job_list = backend.list_jobs(std::nullopt);
    s.keys_for = nullptr;  // rebuild the keys even when the storage was reused
    job_keys(s);
    if (!s.selected_ids.empty()) {
        std::unordered_set<std::string> present;
        present.reserve(s.job_list.size());
        for (const Job& j : s.job_list) present.insert(j.job_id);
        std::erase_if(s.selected_ids, [&](const std::string& id) { return !present.count(id); });
    }
    if (s.job_inspector) refresh_inspector(*s.job_inspector, backend);
}

void open_inspector(MonitorState& s, const SlurmBackend& backend, const std::string& job_id, bool gpu_enabled) {
    InspectorState in = new_inspector_state(gpu_enabled);
    inspector_open_job(in, job_id, backend);
    s.job_inspector = std::move(in);
}

MonitorAction monitor_handle_key(MonitorState& s, const tui::KeyEvent& key, const SlurmBackend& backend) {
    if (s.job_inspector) {
        InspectorKeyResult r = inspector_handle_key(*s.job_inspector, key, backend);
        if (r.close) s.job_inspector.reset();
        return r.action;
    }
    if (s.search_active) return search_key(s, key);

    switch (key.code) {
    case tui::KeyCode::Up: select_previous_job(s); return monitor_action::None{};
    case tui::KeyCode::Down: select_next_job(s); return monitor_action::None{};
    case tui::KeyCode::Enter: break;
    case tui::KeyCode::Esc:
        if (!s.selected_ids.empty()) s.selected_ids.clear();
        else s.search_query.clear();
        return monitor_action::None{};
    case tui::KeyCode::Char: break;
    default: return monitor_action::None{};
    }

    if (key.code == tui::KeyCode::Enter || key.is_char(U'i')) {
        if (auto id = selected_job_id(s)) open_inspector(s, backend, *id, s.gpu_enabled);
        return monitor_action::None{};
    }
    switch (key.ch) {
    case U'k': select_previous_job(s); break;
    case U'j': select_next_job(s); break;
    case U' ':
        if (auto id = selected_job_id(s)) {
            if (!s.selected_ids.erase(*id)) s.selected_ids.insert(*id);
        }
        break;
    case U'/': s.search_active = true; break;
    case U'h':
    case U'u':
    case U'x': {
        auto ids = target_job_ids(s);
        if (ids.empty()) break;
        if (key.ch == U'h') return monitor_action::Hold{std::move(ids)};
        if (key.ch == U'u') return monitor_action::Release{std::move(ids)};
        return monitor_action::Cancel{std::move(ids)};
    }
    case U'r': return monitor_action::Refresh{};
    case U's':
    case U'S':
        // Terminals send Shift+s as "S": it flips the direction like "s" with Shift.
        if (key.ch == U'S' || key.has(tui::KMOD_SHIFT)) s.sort_ascending = !s.sort_ascending;
        else s.sort_column = static_cast<uint8_t>((s.sort_column + 1) % MONITOR_SORT_COLUMNS);
        break;
    default: break;
    }
    return monitor_action::None{};
}

}  // namespace kelvane
