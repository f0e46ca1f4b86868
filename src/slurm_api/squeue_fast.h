// The fast reader of `squeue --json`: old Slurm lists the whole cluster
// whatever "-u" says, so the text can run to hundreds of megabytes. It
// parses with simdjson and copies only the members the job list reads into
// small tree values, then applies the same rules as the tree reader.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "slurm_api/backend.h"

namespace kelvane {

class SqueueReader {
public:
    SqueueReader();
    ~SqueueReader();
    SqueueReader(const SqueueReader&) = delete;
    SqueueReader& operator=(const SqueueReader&) = delete;

    // Same result as jobs_from_squeue_json: none when the text is not JSON,
    // an empty list when it has no "jobs" array, other users' jobs left out.
    // A text whose capacity leaves simdjson's padding after its end is read
    // in place; any other is copied once.
    std::optional<std::vector<Job>> read(const std::string& text, const std::string& user, int64_t now);

private:
    struct Impl;  // the long-lived simdjson parser: its buffers are reused
    std::unique_ptr<Impl> impl_;
};

// Bytes of spare capacity the fast reader wants after the text.
size_t squeue_reader_padding();

}  // namespace kelvane
