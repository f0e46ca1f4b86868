// The diffing renderer: two buffers, a draw step and minimal output.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sys/result.h"
#include "tui/buffer.h"

namespace kelvane::tui {

// What a draw function renders into.
class Frame {
public:
    explicit Frame(Buffer& buf) : buf_(buf) {}
    Rect area() const { return buf_.area(); }
    Buffer& buffer() { return buf_; }
    template <class W>
    void render_widget(const W& w, Rect area) {
        w.render(area, buf_);
    }
    template <class W, class S>
    void render_stateful_widget(const W& w, Rect area, S& state) {
        w.render(area, buf_, state);
    }

private:
    Buffer& buf_;
};

// Where output goes: a file descriptor in the program, a string in tests.
class Backend {
public:
    virtual ~Backend() = default;
    // Terminal size in cells; none when it cannot be learnt.
    virtual std::optional<std::pair<uint16_t, uint16_t>> size() = 0;
    // Writes all bytes; false on an I/O error (errno kept).
    virtual bool write(const std::string& bytes) = 0;
};

// Writes to a file descriptor (standard output), size from TIOCGWINSZ.
class FdBackend : public Backend {
public:
    explicit FdBackend(int fd) : fd_(fd) {}
    std::optional<std::pair<uint16_t, uint16_t>> size() override;
    bool write(const std::string& bytes) override;

private:
    int fd_;
};

// Collects output in memory with a fixed size: for tests and benchmarks.
class MemoryBackend : public Backend {
public:
    MemoryBackend(uint16_t w, uint16_t h) : w_(w), h_(h) {}
    std::optional<std::pair<uint16_t, uint16_t>> size() override { return std::make_pair(w_, h_); }
    bool write(const std::string& bytes) override {
        out += bytes;
        return true;
    }
    void set_size(uint16_t w, uint16_t h) {
        w_ = w;
        h_ = h;
    }
    std::string out;

private:
    uint16_t w_, h_;
};

// Owns the previous and current buffers. draw(fn): picks up a size change
// (resizing both buffers and clearing the screen), lets fn render into a
// Frame, writes only the cells that differ from the last frame (cursor
// moves and SGR changes kept minimal, 24-bit colour), hides the cursor
// (ESC [ ? 25 l) and flushes once. An unchanged frame writes only the
// cursor-hide sequence. Errors come back as an error text.
class Terminal {
public:
    explicit Terminal(Backend& backend);
    ~Terminal();  // shows the cursor again (ESC [ ? 25 h) if a draw hid it; on failure
                  // "Failed to show the cursor: {}" and a line feed go to stderr
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Fails with the text of a write error.
    Result<void> draw(const std::function<void(Frame&)>& fn);
    // Clears the screen now; the next draw writes every cell.
    Result<void> clear();
    Rect size() const { return area_; }
    const Buffer& last_buffer() const { return previous_; }

private:
    Backend& backend_;
    Rect area_;
    Buffer previous_, current_;
    bool cursor_hidden_ = false;
    bool force_full_ = true;
};

// Builds the escape sequences that turn `from` into `to` (same area):
// exposed for tests and benchmarks.
std::string diff_buffers(const Buffer& from, const Buffer& to);

}  // namespace kelvane::tui
