/*
 * Writes files only through a file this code has just created. write_new_file creates `path`
 * exclusively and removes it if writing or closing fails. replace_file writes a hidden temporary
 * file beside `path`, syncs it and renames it over `path`, so `path` holds either the old content
 * or the new. Both return the first errno met.
 */
#include "sys/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "sys/io.h"
#include "sys/regular_file.h"

namespace kelvane::sys {
namespace {

// A new file at `path`, made here and now: never an existing file, never
// through a link.
std::expected<UniqueFd, int> create_new(const std::filesystem::path& path, mode_t mode) {
    auto file = open_regular(path, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = mode});
    // Only a failed call can refuse it: what O_EXCL makes is a regular file.
    if (!file) return std::unexpected(file.error().kind == FileError::Kind::System ? file.error().code : EEXIST);
    return std::move(file->fd);
}

}  // namespace

std::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    auto fd = create_new(path, mode);
    if (!fd) return std::unexpected(fd.error());
    int err = 0;
    if (auto written = write_all(fd->get(), content); !written) err = written.error();
    // The close error counts only when the write succeeded, so the first failure is the one
    // reported.
    if (const int closed = fd->close(); err == 0) err = closed;
    if (err == 0) return {};
    ::unlink(path.c_str());
    return std::unexpected(err);
}

std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view content) {
    // Shared by every call in the process, so concurrent calls try different names; the pid in the
    // name keeps processes apart.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    struct stat old {};
    // Only a regular file's mode is carried over; otherwise the new file keeps 0666 less the
    // umask.
    const bool keep_mode = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    std::filesystem::path temp;
    std::expected<UniqueFd, int> fd = std::unexpected(EEXIST);
    // For "/a/b.json" the first try is "/a/.b.json.tmp-<pid>-0". A taken name moves on to the next
    // counter value, any other error stops at once.
    for (int attempt = 0; !fd && attempt < 100; ++attempt) {
        std::string name = path.filename().string();
        name.insert(0, 1, '.');
        name.append(".tmp-").append(std::to_string(::getpid())).append("-").append(std::to_string(counter++));
        temp = dir / name;
        fd = create_new(temp, 0666);
        if (!fd && fd.error() != EEXIST) return std::unexpected(fd.error());
    }
    if (!fd) return std::unexpected(EEXIST);

    int err = 0;
    if (auto written = write_all(fd->get(), content); !written) err = written.error();
    if (err == 0 && keep_mode && ::fchmod(fd->get(), old.st_mode & 07777) != 0) err = errno;
    // Syncing before the rename keeps a crash from leaving `path` naming a partial file.
    if (err == 0 && ::fsync(fd->get()) != 0) err = errno;
    if (const int closed = fd->close(); err == 0) err = closed;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return std::unexpected(err);
    }
    // The rename itself reaches the disk with the directory.
    if (UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) (void)::fsync(dfd.get());
    return {};
}

}  // namespace kelvane::sys
