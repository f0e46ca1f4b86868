// The Jobs tab: the job list with search, sort and marks, and the job
// inspector below it when one is open.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/actions.h"
#include "slurm_api/backend.h"
#include "tabs/inspector/inspector.h"
#include "tui/buffer.h"
#include "tui/input.h"
#include "tui/terminal.h"
#include "tui/widgets.h"

namespace kelvane {

// Per-job keys for searching and sorting, computed once per job list (not
// per frame): lower-cased texts, the id's leading number and the seconds of
// the elapsed time.
struct JobKeys {
    std::string name_lower, id_lower, state_lower, partition_lower;
    std::optional<uint64_t> id_number;
    double elapsed_secs = 0;
};

struct MonitorState {
    tui::TableState table;                     // highlighted index into visible_jobs, scroll offset
    std::vector<Job> job_list;                 // last refresh, fetch order
    std::string search_query;
    std::optional<InspectorState> job_inspector;
    std::unordered_set<std::string> selected_ids;
    bool search_active = false;
    bool gpu_enabled = false;
    bool sort_ascending = true;
    uint8_t sort_column = 0;                   // 0 ID, 1 Name, 2 Partition, 3 State, 4 Time

    // Cache of keys for job_list, rebuilt by refresh_jobs and whenever the
    // list's size or storage changed. Not part of the tab's visible state.
    mutable std::vector<JobKeys> keys_cache;
    mutable const Job* keys_for = nullptr;
};

inline constexpr uint8_t MONITOR_SORT_COLUMNS = 5;

MonitorState new_monitor_state();

MonitorAction monitor_handle_key(MonitorState& state, const tui::KeyEvent& key, const SlurmBackend& backend);

// The rows shown: jobs matching the search, stably sorted. Pointers into
// job_list, valid until the list changes.
std::vector<const Job*> visible_jobs(const MonitorState& state);
// Same rows as indices into job_list.
std::vector<size_t> visible_job_indices(const MonitorState& state);

bool job_matches(const std::string& lower_query, const Job& job);
std::optional<std::string> selected_job_id(const MonitorState& state);
std::vector<std::string> target_job_ids(const MonitorState& state);
bool job_row_cmp(uint8_t column, bool ascending, const Job& a, const Job& b);

void select_next_job(MonitorState& state);
void select_previous_job(MonitorState& state);
void monitor_click_row(MonitorState& state, uint16_t row);

// Reloads the list, prunes marks of vanished jobs, refreshes an open inspector.
void refresh_jobs(MonitorState& state, const SlurmBackend& backend);

// Opens the inspector on a job id (replacing an open one); used by Enter
// here and by the History tab's Enter.
void open_inspector(MonitorState& state, const SlurmBackend& backend, const std::string& job_id,
                    bool gpu_enabled);

void draw_jobs_tab(MonitorState& state, tui::Frame& frame, tui::Rect area);
void draw_monitor(MonitorState& state, tui::Frame& frame, tui::Rect area);

}  // namespace kelvane
