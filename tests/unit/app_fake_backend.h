// A SlurmBackend for the core's tests: answers set by the test, and a log
// of the calls that change the cluster.
#pragma once
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "slurm_api/backend.h"

namespace kelvane::testing {

class AppFakeBackend : public SlurmBackend {
public:
    std::vector<Job> jobs;
    std::vector<std::string> partitions;
    std::set<std::string> failing_ids;  // cancel/hold/release of these fail
    SubmitResult submit_answer = SubmitResult::success("4242");
    bool live = true;
    // Set by act when an action fails, or directly by a test; take_last_error hands it out once
    // and clears it.
    mutable std::optional<std::string> last_error;

    mutable std::vector<std::string> calls;  // "cancel 1", "hold 2", "submit <path>", "list_jobs", ...
    // What the submitted file looked like at submission.
    mutable std::optional<std::string> submitted_text;
    // Holds only the permission bits, so a file mode of 0100755 is kept as 0755; it is left
    // unchanged when the file cannot be opened or stat fails.
    mutable unsigned submitted_mode = 0;
    mutable DirectiveMap submitted_directives;

    std::string current_user() const override { return "alice"; }
    std::string cluster_name() const override { return "testclu"; }
    std::vector<Job> list_jobs(const std::optional<std::string>&) const override {
        calls.push_back("list_jobs");
        return jobs;
    }
    std::vector<std::string> list_partitions() const override {
        calls.push_back("list_partitions");
        return partitions;
    }
    std::optional<Json> job_detail(const std::string&) const override { return std::nullopt; }
    bool cancel_job(const std::string& id) const override { return act("cancel", id); }
    bool hold_job(const std::string& id) const override { return act("hold", id); }
    bool release_job(const std::string& id) const override { return act("release", id); }
    // The call is logged before the file is read; if the path cannot be opened, the text and mode
    // keep their previous values, while the directives are still recorded and submit_answer is
    // returned either way.
    SubmitResult submit_job(const std::string& path, const DirectiveMap& directives) const override {
        calls.push_back("submit " + path);
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            submitted_text = ss.str();
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) submitted_mode = st.st_mode & 0777;
        }
        submitted_directives = directives;
        return submit_answer;
    }
    std::vector<PartitionRow> partition_info() const override {
        calls.push_back("partition_info");
        return {};
    }
    std::vector<NodeInfo> node_info() const override { return {}; }
    std::vector<HistoryRow> job_history(const std::optional<std::string>&,
                                        const std::optional<std::string>&) const override {
        calls.push_back("job_history");
        return {};
    }
    std::optional<JobStats> job_stats(const std::string&) const override { return std::nullopt; }
    std::vector<FilesystemRow> filesystems() const override { return {}; }
    std::vector<double> gpu_utilization(const std::optional<std::string>&) const override { return {}; }
    // Copies the error and then resets it, so a second call returns nullopt unless the error is
    // set again.
    std::optional<std::string> take_last_error() const override {
        auto e = last_error;
        last_error.reset();
        return e;
    }
    bool is_live() const override { return live; }

private:
    // The call is logged even when it fails, so tests see every attempt: with failing_ids {"2"},
    // hold_job("2") logs "hold 2", sets last_error to "hold failed for 2" and returns false.
    bool act(const char* what, const std::string& id) const {
        calls.push_back(std::string(what) + " " + id);
        if (failing_ids.count(id)) {
            last_error = std::string(what) + " failed for " + id;
            return false;
        }
        return true;
    }
};

}  // namespace kelvane::testing
