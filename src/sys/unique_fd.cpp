/*
 * Implements the descriptor owner and the pipe and O_NONBLOCK helpers, each of which reports a
 * failure as an errno.
 */
#include "sys/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane::sys {

void UniqueFd::reset(int fd) noexcept {
    // Resetting to the descriptor already held does not close it, so reset(get()) leaves it open.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int UniqueFd::close() noexcept {
    if (fd_ < 0) return 0;
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
}

std::expected<Pipe, int> make_pipe(int flags) {
    int fds[2];
    if (::pipe2(fds, flags) != 0) return std::unexpected(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<void, int> set_nonblocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return std::unexpected(errno);
    const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    // F_SETFL is skipped when the flag is already as wanted.
    if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace kelvane::sys
