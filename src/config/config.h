// The settings resolved at start and the configuration file they come
// from ("config.toml" in the "kelvane" folder of the configuration
// directory, or the file named by KELVANE_CONFIG).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/config_dir.h"

namespace kelvane {

struct RunConfig {
    std::string history_window = "now-7days";
    std::string gpu_command = "nvidia-smi";
    double poll_monitor = 3.0;
    double poll_inspector = 1.0;
    double poll_hardware = 30.0;
    double poll_history = 60.0;
    double subprocess_timeout = 30.0;
    bool gpu_enabled = false;
    bool notify_on_complete = false;  // carried, never acted on
    bool notify_on_fail = false;      // carried, never acted on
    friend bool operator==(const RunConfig&, const RunConfig&) = default;
};

// An interval in seconds fit to be a duration: finite, not negative and
// below 2^64 s; anything else gives `fallback`.
double usable_interval(double seconds, double fallback);

// The file's content: every section and key optional.
struct TomlGeneral {
    std::optional<double> subprocess_timeout;
    std::optional<std::string> history_window;
};
struct TomlGpu {
    std::optional<bool> enabled;
    std::optional<std::string> command;
};
struct TomlNotifications {
    std::optional<bool> on_complete;
    std::optional<bool> on_fail;
};
struct TomlPoll {
    std::optional<double> monitor;
    std::optional<double> inspector;
    std::optional<double> hardware;
    std::optional<double> history;
};
struct TomlConfig {
    std::optional<TomlGeneral> general;
    std::optional<TomlGpu> gpu;
    std::optional<TomlNotifications> notifications;
    std::optional<TomlPoll> poll;
};

// KELVANE_CONFIG when set and valid UTF-8 (even empty), else
// "<config_dir or .>/kelvane/config.toml".
std::string config_file_path();

// Parses a TOML document (a leading byte-order mark skipped) into the four
// sections. Any error -- syntax, a repeated key, a wrong type inside the four
// sections, an array section that is too short -- gives none.
std::optional<TomlConfig> parse_toml_config(std::string_view text);

// The defaults with the file's values laid over them.
RunConfig run_config_from(const TomlConfig& file);

// Reads and parses the file at `path`; every failure (missing, unreadable,
// larger than MAX_CONFIG_BYTES, not UTF-8, not valid) gives all defaults,
// silently.
inline constexpr size_t MAX_CONFIG_BYTES = 1u << 20;
RunConfig load_run_config(const std::string& path);

// The GPU command's words (split at Unicode white space), or
// {"nvidia-smi"} when it holds none.
std::vector<std::string> gpu_command_words(std::string_view command);

// max(seconds, 1) with the fraction dropped; NaN gives 1. Values too large
// for a deadline are clamped to MAX_TIMEOUT_SECS.
inline constexpr uint64_t MAX_TIMEOUT_SECS = 100ull * 365 * 24 * 3600;
uint64_t timeout_whole_secs(double seconds);

}  // namespace kelvane
