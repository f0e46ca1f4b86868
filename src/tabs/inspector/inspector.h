// The job inspector: one job's detail, usage samples and log tail, and the
// keys that act on it while it is open below the Jobs table.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"
#include "tabs/effect.h"
#include "tui/input.h"

namespace kelvane {

enum class InspectorSection : uint8_t { Overview, Logs, Metrics };

// Most log lines kept, and most live samples per history.
inline constexpr size_t LOG_TAIL_LINES = 200;
inline constexpr size_t MAX_SAMPLES = 60;

struct InspectorState {
    std::vector<std::string> log_lines;  // cleaned last lines of the log, or one message line
    std::vector<double> cpu_history;     // CPU %, oldest first
    std::vector<double> mem_history;     // memory %, oldest first
    std::vector<double> gpu_history;     // GPU %, oldest first
    std::optional<std::string> inspected_id;
    OptionalJson detail;    // job detail of the last refresh
    size_t log_scroll = 0;  // index of the line at the bottom of the log view
    uint64_t log_size = 0;  // log file size when last opened
    bool gpu_enabled = false;
    bool show_stderr = false;
    bool follow = true;
    InspectorSection section = InspectorSection::Overview;
};

InspectorState new_inspector_state(bool gpu_enabled);

// Shows another job: resets lines, histories, scroll, stream, follow and
// section, then refreshes (detail, one sample, forced log load).
void inspector_open_job(InspectorState& inspector, const std::string& job_id, const SlurmBackend& backend);

// Fetches the detail, takes one set of samples and reloads the log (forced).
// Nothing happens when no job is open.
void refresh_inspector(InspectorState& inspector, const SlurmBackend& backend);

// Re-reads the tail of the chosen stream's log file. Unforced, it reads
// nothing when the file's size is unchanged and lines are present. The null
// device reads as an empty log; any other non-regular file is refused.
void load_log_tail(InspectorState& inspector, bool force);

// One log line (already without its line end) as it is shown: what comes
// before its last carriage return dropped (a progress display's final
// state), escape sequences removed whole (CSI; OSC and the other command
// strings up to BEL or ESC \; ESC with intermediates and a final byte; ESC
// and one character), other C0 controls removed, and every TAB expanded to
// blanks up to the next column that is a multiple of 8.
std::string clean_log_line(std::string_view line);

// json_text of the detail's "nodes"; "" without it.
std::string detail_nodes(const InspectorState& inspector);

// Mean of the backend's GPU utilisation figures for a host, 0 without any.
double mean_gpu_utilization(const SlurmBackend& backend, const std::string& host);

// Figures of a job detail read with the fallbacks real Slurm needs.
// Memory per node in MiB: "minimum_memory_per_node", else a positive
// "memory_per_node", else a positive "memory_per_cpu" times the CPUs per node.
std::optional<double> detail_memory_mib(const Json& detail);
// Run time in seconds: "run_time", else derived from "start_time"/"end_time"
// against `now` (seconds since the epoch).
std::optional<int64_t> detail_run_time_secs(const Json& detail, int64_t now);
// Working directory text: "working_directory", else "current_working_directory".
std::string detail_work_dir(const Json& detail);

// The key handling while the inspector is open. `close` is true after Esc:
// the caller drops the inspector.
struct InspectorKeyResult {
    Effect action = effect::None{};
    bool close = false;
};
InspectorKeyResult inspector_handle_key(InspectorState& inspector, const tui::KeyEvent& key);

}  // namespace kelvane
