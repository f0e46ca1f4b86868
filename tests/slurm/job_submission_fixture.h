// The live tests that submit and resubmit jobs on the two clusters of
// real_clusters.h: their scripts, the resubmission the Submit tab makes,
// and the job record's words.
#pragma once
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "composer/script.h"
#include "slurm/real_clusters.h"
#include "slurm_api/command.h"
#include "slurm_api/json_rules.h"
#include "slurm_api/real_slurm.h"
#include "tabs/composer/batch_submit.h"
#include "tabs/composer/composer_form.h"
#include "tabs/composer/composer_keys.h"
#include "tabs/composer/composer_state.h"
#include "tabs/monitor/monitor.h"

namespace kelvane {

namespace fs = std::filesystem;

using live::SLURM22;
using live::SLURM24;

inline bool wait_until(const std::function<bool()>& done, int secs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return done();
}

class RealCluster : public live::ClusterTest {
protected:
    std::string write_script(const std::string& name, const std::string& body) {
        fs::path p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        return p.string();
    }

    // Submits a script with a unique name and returns its id (the test
    // fails when sbatch refuses it).
    std::string submit(const std::string& body, DirectiveMap extra = {}) {
        std::string name = "kelvane-" + std::to_string(getpid()) + "-" + std::to_string(submitted_.size());
        DirectiveMap d = {{"job-name", name},
                          {"time", "5"},
                          {"no-requeue", ""},
                          {"chdir", dir_.string()},
                          {"output", (dir_ / "%j.out").string()}};
        for (auto& [key, value] : extra) d[key] = std::move(value);
        const Result<std::string> r = slurm_.submit_job(write_script(name + ".sh", body), d);
        EXPECT_TRUE(r) << r.error();
        if (!r) return "";
        submitted_.push_back(*r);
        names_[*r] = name;
        return *r;
    }

    // Resubmits a job as the Submit tab does, into a form that holds what
    // came before: its parameters and the script Slurm holds, then the
    // submission the Submit tab asks for, through the program's own
    // submit step. The new job's id, "" when the test failed.
    std::string resubmit(ComposerState& state, const std::string& old) {
        const auto detail = slurm_.job_detail(old);
        EXPECT_TRUE(detail) << old;
        const auto read = slurm_.batch_script(old);
        EXPECT_TRUE(read) << read.error();
        const auto script = read.value_or(std::nullopt);
        EXPECT_TRUE(script) << "Slurm holds no script for " << old;
        if (!detail || !script) return "";
        const auto loaded = load_resubmission(state, job_to_params(*detail), script, &*detail);
        EXPECT_TRUE(loaded) << loaded.error();
        if (!loaded) return "";
        EXPECT_EQ(*loaded, "Job parameters loaded for resubmission");
        const Effect action = submission_request(state);
        const auto* batch = std::get_if<effect::SubmitBatch>(&action);
        EXPECT_TRUE(batch) << generate_script(state);
        if (!batch) return "";
        const auto fresh = submit_batch_job(slurm_, *batch);
        EXPECT_TRUE(fresh) << fresh.error() << "\n" << batch->script_text;
        if (!fresh) return "";
        submitted_.push_back(*fresh);
        return *fresh;
    }

    std::optional<Job> find_job(const std::string& id, const std::optional<std::string>& user = std::nullopt) {
        for (const Job& j : slurm_.list_jobs(user).value_or(std::vector<Job>{}))
            if (j.job_id == id) return j;
        return std::nullopt;
    }

    // The job's state, "" once it has left the list (read once: it can leave between two reads).
    std::string state_of(const std::string& id) { return find_job(id).value_or(Job{}).state; }

    bool wait_for_state(const std::string& id, const std::string& state, int secs = 30) {
        return wait_until(
            [&] {
                auto j = find_job(id);
                return j && j->state == state;
            },
            secs);
    }

    std::map<std::string, std::string> names_;
};

// One "Key=Value" token of `scontrol show job`: the value up to the next
// blank.
inline std::string job_token(const std::string& id, const std::string& key) {
    const std::string out = run_with_timeout({"scontrol", "show", "job", id}, 10).stdout_text;
    for (const std::string sep : {" ", "\n"}) {
        const size_t at = out.find(sep + key + "=");
        if (at == std::string::npos) continue;
        const size_t start = at + sep.size() + key.size() + 1;
        return out.substr(start, out.find_first_of(" \n", start) - start);
    }
    return "<no " + key + ">";
}

}  // namespace kelvane
