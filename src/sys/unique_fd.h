// Owning file descriptors.
#pragma once
#include <expected>

namespace kelvane::sys {

// The one owner of a file descriptor: closed when dropped, moved never copied.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (its error ignored) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor now: 0, or the errno of close (a write the
    // system could not finish may show only here). Never retried: on Linux
    // the descriptor is gone whatever close answers.
    int close() noexcept;

private:
    int fd_ = -1;
};

// Both ends of a pipe.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};
// A new pipe with `flags` (O_CLOEXEC, O_NONBLOCK) on both ends, or the errno.
std::expected<Pipe, int> make_pipe(int flags);

// Adds O_NONBLOCK to (or takes it from) a descriptor's status flags; the
// errno on failure.
std::expected<void, int> set_nonblocking(int fd, bool on);

}  // namespace kelvane::sys
