// Helpers for the demo-cluster tests: a private directory, a clock the test
// moves by hand, and generator states that steer the next draws.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mock_slurm/mock_slurm.h"

namespace kelvane::mocktest {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-mock-XXXXXX").string();
        const char* made = ::mkdtemp(pattern.data());
        if (!made) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets or unsets an environment variable; the old value comes back at the
// end of the scope.
class ScopedEnv {
public:
    explicit ScopedEnv(std::string name) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    }
    ~ScopedEnv() { set(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::optional<std::string>& value) const {
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Wall-clock seconds set by the test.
struct FakeClock {
    std::shared_ptr<double> now = std::make_shared<double>(1'700'000'000.0);
    WallClock fn() const {
        auto shared = now;
        return [shared] { return *shared; };
    }
    void advance(double secs) const { *now += secs; }
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

// What one generator draw must look like.
using DrawTest = std::function<bool(uint64_t)>;

inline double as_uniform(uint64_t x) { return static_cast<double>(x) / 18446744073709551616.0; }
inline DrawTest any_draw() {
    return [](uint64_t) { return true; };
}
inline DrawTest u_below(double p) {
    return [p](uint64_t x) { return as_uniform(x) < p; };
}
inline DrawTest u_at_least(double p) {
    return [p](uint64_t x) { return as_uniform(x) >= p; };
}
inline DrawTest low_two_bits(uint64_t v) {
    return [v](uint64_t x) { return (x & 3) == v; };
}

// A generator state whose next draws pass the tests in order. Candidates
// are spread over the whole 64-bit range: a small state yields small
// numbers for several steps.
inline uint64_t seed_for(const std::vector<DrawTest>& draws) {
    for (uint64_t i = 1; i < 1'000'000; ++i) {
        const uint64_t seed = i * 0x9e3779b97f4a7c15ULL;
        MockState probe;
        probe.rng_state = seed;
        bool ok = true;
        for (const DrawTest& test : draws) {
            if (!test(xorshift_next(probe))) {
                ok = false;
                break;
            }
        }
        if (ok) return seed;
    }
    ADD_FAILURE() << "no generator state gives the wanted draws";
    return 1;
}

// The generator state after `steps` draws from `seed`.
inline uint64_t advanced(uint64_t seed, int steps) {
    MockState probe;
    probe.rng_state = seed;
    for (int i = 0; i < steps; ++i) xorshift_next(probe);
    return probe.rng_state;
}

// A job made by hand: no draws, no files.
inline MockJob make_job(const std::string& id, const std::string& state, double created) {
    MockJob job;
    job.id = id;
    job.name = "eval_model";
    job.partition = "batch";
    job.state = state;
    job.user = "ines";
    job.node_count = "1";
    job.reason = "None";
    job.node_list = "node[001-002]";
    job.created = created;
    job.time_limit_secs = 3600;
    return job;
}

}  // namespace kelvane::mocktest
