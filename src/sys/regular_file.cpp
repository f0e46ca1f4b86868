/*
 * Opens a path only after checking, before the open and again on the descriptor, that it names a
 * regular file, or the null device when allowed. open_regular stats the path, opens non-blocking,
 * fstats the descriptor and only then clears O_NONBLOCK. A refusal comes back as a FileError,
 * which describe turns into the text that read_regular_file and read_file_prefix return as a
 * Result failure.
 */
#include "sys/regular_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "sys/io.h"
#include "sys/os_error.h"

namespace kelvane::sys {
namespace {

// Compares device numbers with those of /dev/null, so any character device node that is the same
// device also counts.
bool is_null_device(const struct stat& st) {
    struct stat null {};
    return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// None when the open may go on with what `st` describes.
std::optional<FileError> refusal(const struct stat& st, bool null_device_ok) {
    if (S_ISREG(st.st_mode) || (null_device_ok && is_null_device(st))) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return FileError{FileError::Kind::Directory};
    return FileError{FileError::Kind::NotRegular};
}

std::unexpected<FileError> system_error(int code) { return std::unexpected(FileError{FileError::Kind::System, code}); }

std::string size_text(uint64_t bytes) {
    // Picks the largest unit that divides exactly: 2097152 gives "2 MiB", 3072 gives "3 KiB", 1500
    // stays "1500 bytes".
    if (bytes >= (uint64_t(1) << 20) && bytes % (uint64_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::expected<RegularFile, FileError> open_regular(const std::filesystem::path& path, const OpenOptions& options) {
    if (path.native().find('\0') != std::string::npos) return system_error(EINVAL);
    const int flags = options.flags;
    // With O_CREAT|O_EXCL the open either makes a new file or fails, so there is nothing to look
    // at beforehand.
    const bool creates_new = (flags & O_CREAT) && (flags & O_EXCL);
    struct stat st {};
    if (!creates_new) {
        // A failed look leaves it to the open: it fails the same way, or
        // makes the file.
        const bool follow = !(flags & O_NOFOLLOW);
        const int looked = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
        // A link seen by lstat under O_NOFOLLOW is not refused here; the open then rejects it with
        // ELOOP.
        if (looked == 0 && !S_ISLNK(st.st_mode))
            if (auto refused = refusal(st, options.null_device_ok)) return std::unexpected(*refused);
    }
    UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, options.mode));
    if (!fd) return system_error(errno);
    // The descriptor is checked again because what the path names can change between the stat and
    // the open.
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (auto refused = refusal(st, options.null_device_ok)) return std::unexpected(*refused);
    // O_NONBLOCK only guarded the open itself; whoever reads the returned descriptor gets blocking
    // reads.
    if (auto blocking = set_nonblocking(fd.get(), false); !blocking) return system_error(blocking.error());
    const uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return RegularFile{std::move(fd), size};
}

std::string describe(const FileError& error) {
    switch (error.kind) {
        case FileError::Kind::System: return os_error_text(error.code);
        case FileError::Kind::Directory: return os_error_text(EISDIR);
        case FileError::Kind::NotRegular: return "not a regular file";
        case FileError::Kind::TooLarge: return "file too large (over " + size_text(error.limit) + ")";
    }
    return os_error_text(error.code);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
    auto file = open_regular(path);
    if (!file) return failure(describe(file.error()));
    const FileError too_large{FileError::Kind::TooLarge, 0, max_bytes};
    if (file->size > max_bytes) return failure(describe(too_large));
    // Reading up to one byte past max_bytes catches a file that grew after fstat; e.g. with
    // max_bytes 10, an 11-byte read is refused.
    auto content = read_all(file->fd.get(), max_bytes + 1);
    if (!content) return failure(os_error_text(content.error()));
    if (content->size() > max_bytes) return failure(describe(too_large));
    return std::move(*content);
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max_bytes) {
    auto file = open_regular(path);
    if (!file) return failure(describe(file.error()));
    auto content = read_all(file->fd.get(), max_bytes);
    if (!content) return failure(os_error_text(content.error()));
    return std::move(*content);
}

}  // namespace kelvane::sys
