/*
 * Wraps read, pread and write so that a signal interruption (EINTR) repeats the call. read_some is
 * the single read that read_all loops over to build a bounded string. read_at gathers a positioned
 * range with pread and reports only the count it got. write_all pushes out every byte and, when
 * asked, waits with poll while a non-blocking descriptor is full. The other calls return errno
 * values inside std::expected.
 */
#include "sys/io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kelvane::sys {

std::expected<size_t, int> read_some(int fd, std::span<char> buf) noexcept {
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<std::string, int> read_all(int fd, size_t limit) {
    std::string content;
    char block[65536];
    while (content.size() < limit) {
        // Each read asks for no more than remains under the limit, so the string never exceeds it;
        // e.g. a limit of 100000 reads 65536 bytes, then at most 34464.
        const size_t want = std::min(sizeof block, limit - content.size());
        const auto n = read_some(fd, std::span<char>(block, want));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        content.append(block, *n);
    }
    return content;
}

size_t read_at(int fd, std::span<char> buf, uint64_t offset) noexcept {
    size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

std::expected<void, int> write_all(int fd, std::string_view data, WhenFull when_full) noexcept {
    constexpr int WAIT_STEP_MS = 1000;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        // A write that took nothing without an error becomes EIO, so the loop cannot spin on it.
        if (n == 0) return std::unexpected(EIO);
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && when_full == WhenFull::Wait) {
            pollfd p{fd, POLLOUT, 0};
            // A poll that times out and one that is interrupted both lead back to the write, so
            // the wait goes on in one-second steps until data is accepted or poll fails.
            if (::poll(&p, 1, WAIT_STEP_MS) >= 0 || errno == EINTR) continue;
        }
        return std::unexpected(errno);
    }
    return {};
}

}  // namespace kelvane::sys
