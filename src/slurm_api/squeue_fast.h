// The fast reader of `squeue --json`: old Slurm lists the whole cluster
// whatever "-u" says, so the text can run to hundreds of megabytes. It
// splits the text into the jobs and a small skeleton (json_split.h),
// parses each job on its own with simdjson into a small reused tree, and
// copies only the members the job list reads into small tree values, then
// applies the same rules as the tree reader. A job whose text is the same
// as in the last answer is not parsed again: its row is remembered.
// Memory: the text, the skeleton, one job's tree and the rows of the last
// answer.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"
#include "slurm_api/command.h"

namespace kelvane {

class SqueueReader {
public:
    SqueueReader();
    ~SqueueReader();
    SqueueReader(const SqueueReader&) = delete;
    SqueueReader& operator=(const SqueueReader&) = delete;

    // Same result as jobs_from_squeue_json: none when the text is not JSON,
    // an empty list when it has no "jobs" array, other users' jobs left out.
    // `text` must be followed by squeue_reader_padding() readable bytes (an
    // OutputBuffer's text is); it is read in place.
    std::optional<std::vector<Job>> read_padded(std::string_view text, const std::string& user, int64_t now);
    // The same for any string: read in place when its capacity leaves room
    // for the padding after its end, else copied once.
    std::optional<std::vector<Job>> read(const std::string& text, const std::string& user, int64_t now);

    // Reading while the answer comes in, each piece while it is still in
    // the cache: start() before the command runs, its consumer handed to
    // the runner; then, when the command succeeded, finish() with the whole
    // text (padded as for read_padded) gives read_padded's result, worked
    // out already (or works it out when the stream fell short). The
    // consumer checks UTF-8 itself (OutputConsumer::checks_utf8).
    OutputConsumer& start(const std::string& user, int64_t now);
    std::optional<std::vector<Job>> finish(std::string_view text, const std::string& user, int64_t now);

private:
    struct Impl;  // the parser of one member value: its buffers are reused
    std::unique_ptr<Impl> impl_;
};

// Bytes of readable memory the fast reader wants after the text.
size_t squeue_reader_padding();

}  // namespace kelvane
