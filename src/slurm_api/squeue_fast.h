// The fast reader of `squeue --json`: old Slurm lists the whole cluster
// whatever "-u" says, so the text can run to hundreds of megabytes. It
// splits the text into the jobs and a small skeleton (json_split.h),
// parses each job on its own with simdjson into a small reused tree, and
// copies only the members the job list reads into small tree values, then
// applies the same rules as the tree reader. A job whose text is the same
// as in the last answer (by a 128-bit key of its text) is not parsed
// again: its row is remembered.
// Memory, when the answer is read while it comes in: a window of the text
// (a few elements), the skeleton, one job's tree and the rows of the last
// answer (for other users' jobs only a key of their text).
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
    // the cache and through a small window: start() before the command
    // runs, its consumer handed to the runner (it lets the runner drop the
    // text it is done with, see OutputConsumer::release); then, when the
    // command succeeded, finish() with the output gives read_padded's
    // result, worked out already. When the stream fell short, finish()
    // reads the output itself if the runner still holds it whole (it is
    // then padded as for read_padded); else it gives none and
    // needs_whole_text() says that the answer is to be read again whole
    // (read_padded). The consumer checks UTF-8 itself
    // (OutputConsumer::checks_utf8).
    OutputConsumer& start(const std::string& user, int64_t now);
    std::optional<std::vector<Job>> finish(std::string_view text, const std::string& user, int64_t now);
    bool needs_whole_text() const;
    // After a command that failed (finish() not called): forgets the read
    // under way and the memory it took.
    void drop();

    // How the last answer was read: while it came in, element by element
    // from the whole text, or as one document (the slow path, which holds
    // a tree of it all: for what the others cannot follow).
    enum class ReadPath { Streamed, Elements, Whole };
    ReadPath last_path() const;

    // What the last answer read reported in its "errors" array (the
    // messages, "; " between them); none when the array was empty or
    // missing. The rows are read all the same.
    const std::optional<std::string>& reported_errors() const;

private:
    struct Impl;  // the parser of one member value: its buffers are reused
    std::unique_ptr<Impl> impl_;
};

// The largest answer read whole (a tree of it all takes many times its
// text): past it, an answer the window cannot follow is too large.
inline constexpr size_t SQUEUE_WHOLE_TEXT_MOST = DEFAULT_OUTPUT_CAP / 16;

// Bytes of readable memory the fast reader wants after the text.
size_t squeue_reader_padding();

}  // namespace kelvane
