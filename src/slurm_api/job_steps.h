// Folding of accounting job steps ("123.batch", "123.0") into their jobs.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"
#include "slurm_api/command.h"
#include "slurm_api/history_row.h"

namespace kelvane {

// Returns the job rows (ids without ".") in their order, each carrying the
// largest MaxRSS among itself and its steps (compared in KiB; a figure that
// does not read, or reads as NaN, counts as absent; of equal figures the
// first stays) and, when its own TotalCPU is blank, the first non-blank
// TotalCPU of its steps. Steps are never returned; a step whose job is
// missing is dropped. With two jobs of one id, steps go to the later one.
std::vector<HistoryRow> merge_job_steps(std::vector<HistoryRow> rows);

// merge_job_steps(parse_history_rows(text)) with invalid UTF-8 in the text
// read as U+FFFD, without a row for each step.
std::vector<HistoryRow> history_from_sacct(std::string_view text);

// history_from_sacct worked out while the answer comes in, each piece
// while it is still in the cache, through a window: start() before the
// command runs, the reader handed to the runner as its consumer, then
// finish(). The reader keeps what it needs of each line (the rows, and a
// little about each job's steps) and lets the text go as it goes
// (release()); it checks the UTF-8 itself and reads an invalid sequence as
// U+FFFD, as the runner would have rewritten it.
//
// Slurm lists each job followed by its steps: a step is folded into the
// job just before it at once. A step elsewhere, or a job id seen twice, is
// folded at the end from what was kept, the way merge_job_steps does.
class HistoryReader : public OutputConsumer {
public:
    HistoryReader();
    ~HistoryReader() override;
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    void start();
    void take(std::string_view text, bool complete) override;
    bool checks_utf8() const override { return true; }
    // Every byte came and was valid UTF-8 (else the runner rewrites the
    // little it still holds).
    bool found_valid_utf8() const override;
    size_t release() override;
    size_t held() const override;

    // The rows of the answer. When the last piece never came (the reader
    // could not take one), they are read from `text`, the output as the
    // runner holds it; none when text had been let go by then: the answer
    // is to be read again whole (history_from_sacct).
    std::optional<std::vector<HistoryRow>> finish(std::string_view text);
    // Forgets the answer under way (the command failed) and the memory
    // taken for it.
    void drop();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kelvane
