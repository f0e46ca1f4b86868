// Folding of accounting job steps ("123.batch", "123.0") into their jobs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"
#include "slurm_api/command.h"

namespace kelvane {

// Returns the job rows (ids without ".") in their order, each carrying the
// largest MaxRSS among itself and its steps (compared in KiB; a figure that
// does not read counts as absent) and, when its own TotalCPU is blank, the
// first non-blank TotalCPU of its steps. Steps are never returned; a step
// whose job is missing is dropped. With two jobs of one id, steps go to the
// later one.
std::vector<HistoryRow> merge_job_steps(std::vector<HistoryRow> rows);

// merge_job_steps(parse_history_rows(text)), without a row for each step.
std::vector<HistoryRow> history_from_sacct(std::string_view text);

// history_from_sacct worked out while the answer comes in, each piece
// while it is still in the cache: start() before the command runs, the
// reader handed to the runner as its consumer; then finish() with the
// whole text gives history_from_sacct(text), worked out already when every
// piece came (else from the text). Slurm lists each job followed by its
// steps: a step is folded into the row just before it at once; any other
// order, or a job id seen twice, is folded the general way at the end.
class HistoryReader : public OutputConsumer {
public:
    void start();
    void take(std::string_view text, bool complete) override;
    std::vector<HistoryRow> finish(std::string_view text);

private:
    void add_line(const std::array<std::string_view, 8>& fields);

    std::vector<HistoryRow> jobs_;
    size_t read_ = 0;           // bytes of the text taken (whole lines)
    size_t seen_ = 0;           // bytes looked at for a line end (read_ or more)
    bool complete_ = false;     // the last piece came
    bool in_order_ = true;      // every step so far followed its job
    bool ids_in_order_ = true;  // every job id's number above the ones before
    uint64_t highest_ = 0;      // the largest leading number of a job id
    size_t last_jobs_ = 0;      // jobs of the last answer: the room taken for the next
};

}  // namespace kelvane
