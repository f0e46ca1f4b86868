// The Jobs tab: the job list with search, sort and marks, and the job
// inspector below it when one is open.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "slurm_api/backend.h"
#include "tabs/common/freshness.h"
#include "tabs/common/sortable_table.h"
#include "tabs/effect.h"
#include "tabs/inspector/inspector.h"
#include "tui/buffer.h"
#include "tui/input.h"
#include "tui/terminal.h"
#include "tui/widgets.h"

namespace kelvane {

// The sort columns of the job list.
enum class JobColumn : uint8_t { Id, Name, Partition, State, Time };
constexpr uint8_t sort_column_count(JobColumn) { return 5; }

// Search and sort keys of one job list, each computed once per list when
// first needed (not per frame): the lower-cased name, id, state and
// partition of every job in one text, for searching and the Name order;
// and per sort column each job's rank in that column's ascending order
// (equal keys share a rank), so that a frame sorts by comparing integers.
struct JobKeys {
    uint32_t start = 0, name_end = 0, id_end = 0, state_end = 0, end = 0;  // offsets into JobListKeys::lower
};
struct JobListKeys {
    std::optional<uint64_t> generation;  // of the job_list these keys belong to
    std::string lower;
    std::vector<JobKeys> texts;                // empty until a search or the Name order needs them
    std::vector<std::vector<uint32_t>> ranks;  // per column; empty until used
    std::vector<double> secs;                  // elapsed seconds, once the Time order was asked for
    // The visible rows for the search, column and direction they were
    // worked out for: a frame or a key between refreshes reuses them.
    sortable_table::OrderCache<JobColumn> visible;
    std::string visible_query;
};

struct MonitorState {
    tui::TableState table;    // highlighted index into visible_jobs, scroll offset
    TableRows<Job> job_list;  // last refresh, fetch order
    std::string search_query;
    std::optional<InspectorState> job_inspector;
    std::unordered_set<std::string> selected_ids;
    bool search_active = false;
    bool gpu_enabled = false;
    SortOrder<JobColumn> sort;
    Freshness freshness;

    // Keys of job_list, worked out again once its generation changed. Not
    // part of the tab's visible state.
    mutable JobListKeys keys;
};

MonitorState new_monitor_state();

Effect monitor_handle_key(MonitorState& state, const tui::KeyEvent& key);

// The rows shown: jobs matching the search, stably sorted (an out-of-range
// sort column sorts as SortOrder::effective reads it), as indices into
// job_list; valid until the list, the search or the order changes.
const std::vector<size_t>& visible_job_indices(const MonitorState& state);

std::optional<std::string> selected_job_id(const MonitorState& state);
std::vector<std::string> target_job_ids(const MonitorState& state);

// Down: from nothing to the second row (the first when it is the only
// one), then one row further, never past the last. Up is the shared
// table's sortable_table::move_up.
void select_next_job(MonitorState& state);
// A left press at screen row `row` on the tab drawn over `area`: a row of
// the table picks that job; nothing while the inspector is open.
Effect monitor_click(MonitorState& state, tui::Rect area, uint16_t row);

// Reloads the list, then refreshes an open inspector. The highlight and
// the marks follow their jobs by id: a job still listed keeps them
// wherever its row now is, a pending remainder's pass to its array's
// remainder of now (its task set shrinks as tasks start), a gone job's
// mark is dropped and its highlight stays at the old position. A failed
// query keeps rows and marks and marks the list stale.
void refresh_jobs(MonitorState& state, const SlurmBackend& backend);

// Opens the inspector on a job id (replacing an open one): what the app
// does for effect::Inspect (Enter here and on the History tab).
void open_inspector(MonitorState& state, const SlurmBackend& backend, const std::string& job_id, bool gpu_enabled);

// Where the tab's parts lie in `area`: the job list (the search line, empty
// when not shown, above the job table with its header on the first row)
// and the inspector below it (empty when none is open). Drawing and clicks
// both use it.
struct JobsAreas {
    tui::Rect list;
    tui::Rect search;
    tui::Rect table;
    tui::Rect inspector;
};
JobsAreas jobs_areas(const MonitorState& state, tui::Rect area);

void draw_jobs_tab(MonitorState& state, tui::Frame& frame, tui::Rect area);
void draw_monitor(MonitorState& state, tui::Frame& frame, tui::Rect area);

}  // namespace kelvane
