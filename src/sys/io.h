// Reading and writing descriptors with the system's interruptions handled:
// a call cut short by a signal (EINTR) is made again, a partial write goes
// on with the rest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::sys {

// One read into `buf`: the count read (0 at end of file), or the errno
// (EAGAIN when a non-blocking descriptor has nothing yet).
std::expected<size_t, int> read_some(int fd, std::span<char> buf) noexcept;

// Everything up to end of file, or the first `limit` bytes when there is
// more; the errno of a failed read (what came before it is dropped).
std::expected<std::string, int> read_all(int fd, size_t limit);

// Up to buf.size() bytes from `offset` on, without moving the file offset:
// the count read, short only at end of file or on an error.
size_t read_at(int fd, std::span<char> buf, uint64_t offset) noexcept;

// What write_all does when a non-blocking descriptor cannot take more now.
enum class WhenFull {
    Fail,  // give up with EAGAIN
    Wait,  // wait until it can (in steps of a second), then go on
};

// Writes all of `data`. The errno of a failed write (EIO for a write that
// took nothing). Only write and poll are called: safe in a signal handler.
std::expected<void, int> write_all(int fd, std::string_view data, WhenFull when_full = WhenFull::Fail) noexcept;

}  // namespace kelvane::sys
