// The configuration file reader over arbitrary text, and what the program
// makes of the settings it yields: no crash and no exception; the command
// time-out, the refresh intervals, the history window and the GPU query's
// words always come out usable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/run.h"
#include "config/config.h"
#include "slurm_api/real_slurm.h"
#include "tabs/history/history.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

void require_usable_interval(double seconds, double fallback) {
    const double interval = kelvane::usable_interval(seconds, fallback);
    require(std::isfinite(interval) && interval >= 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<TomlConfig> file = parse_toml_config(text);
    if (!file) return 0;
    const RunConfig config = run_config_from(*file);
    const RunConfig defaults;

    const uint64_t timeout = timeout_whole_secs(config.subprocess_timeout);
    require(timeout >= 1 && timeout <= MAX_TIMEOUT_SECS);
    require_usable_interval(config.poll_monitor, defaults.poll_monitor);
    require_usable_interval(config.poll_inspector, defaults.poll_inspector);
    require_usable_interval(config.poll_hardware, defaults.poll_hardware);
    require_usable_interval(config.poll_history, defaults.poll_history);
    require(history_window_index(config.history_window) < HISTORY_WINDOWS.size());

    const std::vector<std::string> words = gpu_command_words(config.gpu_command);
    require(!words.empty());
    for (const std::string& w : words) require(!w.empty());
    require(gpu_query_argv(words, std::string("node1")).size() > words.size());
    return 0;
}
