/*
 * Tests the path from configuration text to RunConfig: parse_toml_config reads TOML into a
 * TomlConfig, run_config_from maps it onto RunConfig, and load_run_config does both from a file
 * path. Any type mismatch, repeated key or table, or syntax error is expected to discard the whole
 * file and give every default. Unknown tables and keys are skipped, and numbers are not
 * range-checked. Further tests cover where the directory and file are looked up, how the GPU
 * command is split into words, and how a timeout becomes whole seconds.
 */
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app_test_env.h"
#include "config/config.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;

// A text that fails to parse gives the all-default RunConfig, the value every rejected case
// expects.
RunConfig parsed(const std::string& toml) {
    std::optional<TomlConfig> file = parse_toml_config(toml);
    return file ? run_config_from(*file) : RunConfig{};
}

// Several rejected cases also hold a valid key such as poll.monitor = 9, which shows that one bad
// value discards the good ones as well.
TEST(ConfigFile, ParsesOrFallsBackToAllDefaults) {
    RunConfig d;
    // Starts from the defaults and applies one case's changes, so each expectation names only the
    // fields that differ.
    auto with = [](auto change) {
        RunConfig c;
        change(c);
        return c;
    };
    struct Case {
        std::string name, toml;
        RunConfig want;
    };
    const Case cases[] = {
        {"empty", "", d},
        {"full tables",
         "[general]\nsubprocess_timeout = 12.5\nhistory_window = \"now-3days\"\n"
         "[gpu]\nenabled = true\ncommand = \"ssh-wrap nvidia-smi\"\n"
         "[notifications]\non_complete = true\non_fail = true\n"
         "[poll]\nmonitor = 2.0\ninspector = 0.5\nhardware = 10.0\nhistory = 20.0\n",
         with([](RunConfig& c) {
             c.subprocess_timeout = 12.5;
             c.history_window = "now-3days";
             c.gpu_enabled = true;
             c.gpu_command = "ssh-wrap nvidia-smi";
             c.notify_on_complete = c.notify_on_fail = true;
             c.poll_monitor = 2.0;
             c.poll_inspector = 0.5;
             c.poll_hardware = 10.0;
             c.poll_history = 20.0;
         })},
        {"integer for a float", "[poll]\nmonitor = 5\n", with([](RunConfig& c) { c.poll_monitor = 5.0; })},
        {"poll as a long array", "poll = [2, 1, 30, 60, 99]\n", with([](RunConfig& c) {
             // Array items fill monitor, inspector, hardware and history in that order. A fifth
             // item is left unused, while the three-item array below rejects the file.
             c.poll_monitor = 2.0;
             c.poll_inspector = 1.0;
             c.poll_hardware = 30.0;
             c.poll_history = 60.0;
         })},
        {"general as an array", "general = [4, \"now-1days\"]\n", with([](RunConfig& c) {
             c.subprocess_timeout = 4.0;
             c.history_window = "now-1days";
         })},
        {"inline table and dotted keys", "gpu = { enabled = true }\npoll.history = 7\n", with([](RunConfig& c) {
             c.gpu_enabled = true;
             c.poll_history = 7.0;
         })},
        {"array too short", "poll = [2, 1, 30]\n[general]\nhistory_window = \"now-1days\"\n", d},
        {"wrong type in an array", "gpu = [\"yes\", \"x\"]\n", d},
        {"boolean as a string", "[poll]\nmonitor = 9\n[gpu]\nenabled = \"true\"\n", d},
        {"on_fail as an integer", "[poll]\nmonitor = 9\n[notifications]\non_fail = 1\n", d},
        {"text as a number", "[general]\nhistory_window = 3\n", d},
        {"float for a boolean", "[gpu]\nenabled = 1.0\n", d},
        {"section as a scalar", "general = 5\n[poll]\nmonitor = 9\n", d},
        {"section as a string", "notifications = \"on\"\n[poll]\nmonitor = 9\n", d},
        {"repeated key", "[poll]\nmonitor = 1\nmonitor = 2\n", d},
        {"repeated table", "[poll]\nmonitor = 1\n[poll]\nhistory = 2\n", d},
        {"syntax error", "[poll\nmonitor = 1\n", d},
        {"unknown table and keys are ignored",
         "[extra]\nx = \"y\"\n[General]\nsubprocess_timeout = \"x\"\n[poll]\nmonitor = 4\nfoo = \"bar\"\n",
         with([](RunConfig& c) { c.poll_monitor = 4.0; })},
        {"byte-order mark", "\xEF\xBB\xBF[poll]\nmonitor = 6\n", with([](RunConfig& c) { c.poll_monitor = 6.0; })},
        {"values carried unchecked", "[poll]\nmonitor = -3.0\nhistory = inf\n[general]\nhistory_window = \"x\"\n",
         with([](RunConfig& c) {
             // No range or format check happens at load: -3.0, inf and "x" reach RunConfig as
             // written.
             c.poll_monitor = -3.0;
             c.poll_history = std::numeric_limits<double>::infinity();
             c.history_window = "x";
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(c.toml), c.want);
    }
}

// NaN also survives loading, and timeout_whole_secs turns it into 1 second, like 0.2 and -5.0 in
// TimeoutWholeSeconds.
TEST(ConfigFile, NanIsCarried) {
    RunConfig c = parsed("[general]\nsubprocess_timeout = nan\n");
    EXPECT_TRUE(std::isnan(c.subprocess_timeout));
    EXPECT_EQ(timeout_whole_secs(c.subprocess_timeout), 1u);
}

// Gives each test its own empty directory under the system temp directory, named from the run's
// random seed and the test name, and removes it in TearDown.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kelvane_config_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        // Binary mode writes the bytes unchanged, which the non-UTF-8 case needs. The temporary
        // stream closes at the end of the statement, before the path is returned.
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string fifo(const std::string& name) {
        // A named pipe with no writer. The case expects defaults, so loading must not wait for a
        // writer to appear.
        fs::path p = dir_ / name;
        ::mkfifo(p.c_str(), 0600);
        return p.string();
    }
    fs::path dir_;
};

// Every file that cannot be used gives all defaults rather than an error. The too-large file
// starts with valid lines but exceeds MAX_CONFIG_BYTES by its padding.
TEST_F(ConfigFiles, UnreadableFilesGiveDefaults) {
    RunConfig d;
    RunConfig six;
    six.poll_monitor = 6.0;
    struct Case {
        std::string name, path;
        RunConfig want;
    };
    const Case cases[] = {
        {"valid file", write("ok.toml", "[poll]\nmonitor = 6\n"), six},
        {"missing file", (dir_ / "missing.toml").string(), d},
        {"a directory", dir_.string(), d},
        {"empty path", "", d},
        {"not UTF-8", write("latin1.toml", "[general]\nhistory_window = \"caf\xE9\"\n[poll]\nmonitor = 6\n"), d},
        {"too large", write("big.toml", "[poll]\nmonitor = 6\n" + std::string(MAX_CONFIG_BYTES, '#')), d},
        {"endless device", "/dev/zero", d},
        {"FIFO without writer", fifo("pipe.toml"), d},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_run_config(c.path), c.want);
    }
}

// XDG_CONFIG_HOME counts only when it is an absolute path. An empty, relative or unset value falls
// back to HOME followed by /.config.
TEST(ConfigDir, FollowsXdgThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string want;
    };
    const Case cases[] = {
        {"/x/conf", "/home/a", "/x/conf"},
        {"relative/conf", "/home/a", "/home/a/.config"},
        {"", "/home/a", "/home/a/.config"},
        {nullptr, "/home/b", "/home/b/.config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + c.home);
        EnvGuard env;
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(config_dir(), std::optional<std::string>(c.want));
    }
}

TEST(ConfigDir, EmptyHomeFallsBackToPasswordDatabase) {
    EnvGuard env;
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", "");
    std::optional<std::string> dir = config_dir();
    // The test user has a password-database entry with a home directory.
    ASSERT_TRUE(dir.has_value());
    // Rules out an empty HOME being joined with /.config; the next check still requires that
    // suffix.
    EXPECT_NE(*dir, "/.config");
    EXPECT_EQ(dir->substr(dir->size() - 8), "/.config");
}

// KELVANE_CONFIG is used whenever it is set and valid UTF-8, even when empty. Otherwise the path
// is the config directory plus kelvane/config.toml, here under XDG_CONFIG_HOME=/x.
TEST(ConfigFilePath, EnvironmentOverridesConfigDir) {
    struct Case {
        const char* kelvane_config;
        std::string want;
    };
    const Case cases[] = {
        {"/etc/k.toml", "/etc/k.toml"},
        {"", ""},                                      // used unchanged: an empty path reads as no file
        {"/tmp/\xff.toml", "/x/kelvane/config.toml"},  // not UTF-8: counts as unset
        {nullptr, "/x/kelvane/config.toml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EnvGuard env;
        env.set("XDG_CONFIG_HOME", "/x");
        env.set("KELVANE_CONFIG", c.kelvane_config);
        EXPECT_EQ(config_file_path(), c.want);
    }
}

// Words are split on any whitespace, tabs, newlines and U+2003 included, and runs collapse. A text
// with no words gives the single word nvidia-smi.
TEST(RealSlurmSettings, GpuCommandWords) {
    struct Case {
        std::string in;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"nvidia-smi", {"nvidia-smi"}},
        {"   ", {"nvidia-smi"}},
        {"", {"nvidia-smi"}},
        {"ssh-wrap  nvidia-smi -q", {"ssh-wrap", "nvidia-smi", "-q"}},
        {"\tgpu\u2003query\n", {"gpu", "query"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(gpu_command_words(c.in), c.want);
    }
}

// Fractions are truncated (2.9 gives 2). Anything under one second, NaN and negative infinity
// become 1. Values past MAX_TIMEOUT_SECS, infinity included, become that cap.
TEST(RealSlurmSettings, TimeoutWholeSeconds) {
    struct Case {
        double in;
        uint64_t want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {30.0, 30},
        {0.2, 1},
        {2.9, 2},
        {-5.0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1},
        {inf, MAX_TIMEOUT_SECS},
        {1e300, MAX_TIMEOUT_SECS},
        {-inf, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(timeout_whole_secs(c.in), c.want);
    }
}

}  // namespace
}  // namespace kelvane
