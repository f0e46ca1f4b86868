// Opening files that come from outside (configuration, scripts, templates,
// logs) without ever blocking: a FIFO, a device or a socket in a file's
// place is refused, never waited on or read without end.
#pragma once
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "sys/result.h"
#include "sys/unique_fd.h"

namespace kelvane::sys {

struct OpenOptions {
    // open's flags: the access mode, O_CREAT, O_EXCL, O_TRUNC, O_APPEND,
    // O_NOFOLLOW (a symbolic link at the path then fails with ELOOP).
    // O_NONBLOCK, O_CLOEXEC and O_NOCTTY are always added.
    int flags = O_RDONLY;
    mode_t mode = 0666;  // of a file the open creates, less the umask
    // The null device (or a link to it) opens as an empty file.
    bool null_device_ok = false;
};

// An open regular file: the descriptor (blocking again, close-on-exec) and
// its size when it was opened (0 for the null device).
struct RegularFile {
    UniqueFd fd;
    uint64_t size = 0;
};

// Why a file was not opened or read.
struct FileError {
    enum class Kind : uint8_t {
        System,      // a call failed with `code`
        Directory,   // the path names a directory
        NotRegular,  // a FIFO, a device, a socket
        TooLarge,    // more than `limit` bytes
    };
    Kind kind = Kind::System;
    int code = 0;
    uint64_t limit = 0;
};

// The file at `path` when it is a regular file. What the path names is
// looked at before it is opened, so that no device is opened at all, and
// the opened descriptor again; the open is non-blocking all the same, so
// that a FIFO put in the file's place in between cannot stall it. A new
// file made with O_CREAT|O_EXCL is regular whatever was looked at. A path
// holding a NUL byte names no file (EINVAL).
std::expected<RegularFile, FileError> open_regular(const std::filesystem::path& path, const OpenOptions& options = {});

// The text of a failure: the system's text ("{description} (os error
// {n})", a directory as EISDIR), "not a regular file" or "file too large
// (over {limit})" with the limit in bytes, KiB or MiB as it divides.
std::string describe(const FileError& error);

// The whole content of a regular file, refused when it holds more than
// `max_bytes` (one byte read past the bound tells a file that grew from one
// that fits). Failure: describe's text.
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes);
// At most the first `max_bytes` of a regular file (less at its end).
Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes);

}  // namespace kelvane::sys
