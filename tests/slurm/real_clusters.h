// The two local clusters the live tests run against: Slurm 22.05 on the
// host and 24.11 through its wrapper directory (KELVANE_SLURM24_BIN, else
// /srv/slurm24-bin, put first on PATH; the same rule as tests/e2e/lib.sh).
// Without a cluster the tests skip with a message, unless
// KELVANE_REQUIRE_SLURM=1 makes that a failure.
#pragma once
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "slurm_api/command.h"
#include "slurm_api/real_slurm.h"

namespace kelvane::live {

struct Cluster {
    const char* label;
    const char* bin_variable;  // names the wrapper directory; nullptr: PATH as it is
    const char* bin_default;   // the wrapper directory when that variable is unset or empty
    const char* name;          // its ClusterName
    bool job_json;             // `scontrol show job --json` and `show nodes --json` exist
};

inline void PrintTo(const Cluster& c, std::ostream* os) { *os << c.label; }

inline const Cluster SLURM22{"slurm22", nullptr, nullptr, "testcluster", false};
inline const Cluster SLURM24{"slurm24", "KELVANE_SLURM24_BIN", "/srv/slurm24-bin", "modern", true};

inline bool slurm_required() {
    const char* v = std::getenv("KELVANE_REQUIRE_SLURM");
    return v && std::string(v) == "1";
}

// Puts the cluster's commands first on PATH (the caller restores it) and
// sets USER, which a CI container may leave unset; why the cluster cannot
// be used when it cannot.
inline std::optional<std::string> enter_cluster(const Cluster& c, const std::string& saved_path) {
    if (c.bin_variable) {
        const char* set = std::getenv(c.bin_variable);
        const std::string bin = set && *set ? set : c.bin_default;
        std::error_code ignored;
        if (!std::filesystem::is_directory(bin, ignored))
            return "no " + std::string(c.label) + " wrappers in " + bin + " (set " + c.bin_variable +
                   " or run .ci/slurm.sh)";
        setenv("PATH", (bin + ":" + saved_path).c_str(), 1);
    }
    if (const passwd* pw = getpwuid(getuid())) setenv("USER", pw->pw_name, 1);
    CommandOutput ping = run_with_timeout({"sinfo", "-h", "-o", "%P"}, 10);
    if (ping.exit_code != 0) return std::string("no Slurm cluster ") + c.label + " answers: " + ping.stderr_text;
    return std::nullopt;
}

// A test on one of the clusters: its commands first on PATH, a private
// directory under /tmp (the only one shared with the 24.11 chroot), and
// the jobs it submitted (listed in submitted_) cancelled at the end.
class ClusterTest : public ::testing::TestWithParam<Cluster> {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        if (auto why = enter_cluster(GetParam(), saved_path_)) {
            if (slurm_required()) FAIL() << *why;
            GTEST_SKIP() << *why;
        }
        char tmpl[] = "/tmp/kelvane-slurm-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::permissions(dir_, std::filesystem::perms::all);
    }

    void TearDown() override {
        for (const auto& id : submitted_) slurm_.cancel_job(id);
        slurm_.take_last_error();
        // A cancelled job may still be writing its output file: never throw here.
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
        setenv("PATH", saved_path_.c_str(), 1);
    }

    RealSlurm slurm_{{"nvidia-smi"}, 30};
    std::filesystem::path dir_;
    std::vector<std::string> submitted_;

private:
    std::string saved_path_;
};

}  // namespace kelvane::live
