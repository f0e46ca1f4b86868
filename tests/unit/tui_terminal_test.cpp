/*
 * Exercises the terminal's frame diffing through fake backends that capture the bytes sent. A
 * Terminal takes its size from the backend and lets the draw callback fill a Frame's buffer. It
 * then writes only the cells that differ from the last frame, as 1-based row;column cursor moves,
 * SGR style codes and text, and ends each frame by hiding the cursor. Other tests cover the
 * drawn-area cap, full redraws after resize, clear or a failed write, what the destructor writes,
 * and diff_buffers and FdBackend on their own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tui/terminal.h"

namespace kelvane::tui {
namespace {

// Cursor-hide sequence, which ends every successful frame in the expected outputs.
const std::string HIDE = "\x1b[?25l";

// A backend whose writes start failing (EIO) after `ok_writes` successes.
class FailingBackend : public Backend {
public:
    // ok_writes counts the writes that succeed. Every later one sets errno to EIO and returns
    // false without recording anything.
    explicit FailingBackend(int ok_writes) : ok_(ok_writes) {}
    std::optional<std::pair<uint16_t, uint16_t>> size() override { return std::make_pair(uint16_t(3), uint16_t(1)); }
    bool write(const std::string& bytes) override {
        if (ok_-- > 0) {
            out += bytes;
            return true;
        }
        errno = EIO;
        return false;
    }
    std::string out;

private:
    int ok_;
};

// Builds a draw callback that writes s at (x, y). Everything is captured by value, so the callback
// stays valid after the arguments are gone.
auto text_at(uint16_t x, uint16_t y, std::string s, Style st = {}) {
    return [=](Frame& f) { f.buffer().set_string(x, y, s, st); };
}

TEST(Terminal, FirstFrameWritesEveryCellThenOnlyChanges) {
    MemoryBackend be(4, 2);
    Terminal term(be);
    ASSERT_TRUE(term.draw(text_at(0, 0, "ab")));
    // The first frame writes every cell of both rows, blanks included, each row after its own
    // cursor move.
    EXPECT_EQ(be.out, "\x1b[1;1Hab  \x1b[2;1H    " + HIDE);

    struct Step {
        const char* name;
        std::function<void(Frame&)> draw;
        std::string out;
    };
    // Each step is diffed against the step before. "axyz" after "ax" needs a single move to column
    // 3. Drawing only q at (1,1) blanks the whole first row. The styled q ends with a reset, so
    // the plain q after it needs no SGR.
    const Step steps[] = {
        {"unchanged frame", text_at(0, 0, "ab"), HIDE},
        {"one cell", text_at(0, 0, "ax"), "\x1b[1;2Hx" + HIDE},
        {"adjacent cells need one move", text_at(0, 0, "axyz"), "\x1b[1;3Hyz" + HIDE},
        {"cells on another row", text_at(1, 1, "q"), "\x1b[1;1H    \x1b[2;2Hq" + HIDE},
        {"colour on, then back to default", text_at(1, 1, "q", fg(Color::rgb(255, 0, 10)).bold()),
         "\x1b[2;2H\x1b[1;38;2;255;0;10mq\x1b[0m" + HIDE},
        {"style off again", text_at(1, 1, "q"), "\x1b[2;2Hq" + HIDE},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        be.out.clear();
        ASSERT_TRUE(term.draw(s.draw));
        EXPECT_EQ(be.out, s.out);
    }
}

TEST(Terminal, UnchangedFrameIsAtMostSixteenBytes) {
    MemoryBackend be(80, 24);
    Terminal term(be);
    auto fill = [](Frame& f) {
        for (uint16_t y = 0; y < 24; ++y) f.buffer().set_string(0, y, std::string(80, 'x'), bg(Color::hex(0x313244)));
    };
    ASSERT_TRUE(term.draw(fill));
    be.out.clear();
    ASSERT_TRUE(term.draw(fill));
    // 1920 identical cells with a background colour produce nothing but the hide sequence.
    EXPECT_EQ(be.out, HIDE);
    EXPECT_LE(be.out.size(), 16u);
}

TEST(Terminal, ResizeAndClearRedrawEverything) {
    MemoryBackend be(3, 1);
    Terminal term(be);
    ASSERT_TRUE(term.draw(text_at(0, 0, "abc")));

    be.set_size(2, 2);
    be.out.clear();
    ASSERT_TRUE(term.draw(text_at(0, 0, "ab")));
    // After the backend reports a new size, the screen is erased with ESC[2J and every cell is
    // rewritten.
    EXPECT_EQ(be.out, "\x1b[2J\x1b[1;1Hab\x1b[2;1H  " + HIDE);
    EXPECT_EQ(term.size(), Rect(0, 0, 2, 2));

    be.out.clear();
    ASSERT_TRUE(term.clear());
    // clear erases at once. The next draw rewrites every cell but does not erase a second time.
    EXPECT_EQ(be.out, "\x1b[2J");
    be.out.clear();
    ASSERT_TRUE(term.draw(text_at(0, 0, "ab")));
    EXPECT_EQ(be.out, "\x1b[1;1Hab\x1b[2;1H  " + HIDE);
}

// A terminal may report any size up to 65535 x 65535; the frame covers
// only what a screen can show, so the cells stay within a real screen's
// memory.
TEST(Terminal, HugeSizesDrawACappedArea) {
    struct Case {
        uint16_t width, height;
        Rect drawn;
    };
    // Each side is capped at 4096, then the height shrinks to keep the area within the cell limit.
    // 2048x4096 becomes 2048x1024 and 1024x4096 becomes 1024x2048, each 2,097,152 cells like
    // 4096x512.
    const Case cases[] = {
        {120, 40, Rect(0, 0, 120, 40)},       {4096, 512, Rect(0, 0, 4096, 512)}, {65535, 65535, Rect(0, 0, 4096, 512)},
        {65535, 3, Rect(0, 0, 4096, 3)},      {2, 65535, Rect(0, 0, 2, 4096)},    {2048, 4096, Rect(0, 0, 2048, 1024)},
        {1024, 4096, Rect(0, 0, 1024, 2048)}, {4097, 1, Rect(0, 0, 4096, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(drawn_area(c.width, c.height), c.drawn);
        EXPECT_LE(c.drawn.area(), MAX_DRAWN_CELLS);
    }
    // The terminal's frame and buffers have that area, from the start and
    // after growing past the cap.
    MemoryBackend be(65535, 65535);
    Terminal term(be);
    Rect seen;
    const auto draw = [&](Frame& f) {
        seen = f.area();
        f.buffer().set_string(0, 0, "x", {});
    };
    ASSERT_TRUE(term.draw(draw));
    EXPECT_EQ(seen, Rect(0, 0, 4096, 512));
    // The kept previous-frame buffer has the capped area too, not the reported size.
    EXPECT_EQ(term.last_buffer().content().size(), size_t(4096) * 512);
    be.set_size(10, 10);
    ASSERT_TRUE(term.draw(draw));
    EXPECT_EQ(seen, Rect(0, 0, 10, 10));
    be.set_size(5000, 20);
    ASSERT_TRUE(term.draw(draw));
    EXPECT_EQ(seen, Rect(0, 0, 4096, 20));
}

TEST(Terminal, DestructorShowsTheCursorOnlyAfterADraw) {
    {
        MemoryBackend be(2, 1);
        { Terminal term(be); }
        // A Terminal that never drew writes nothing when destroyed. After a draw it shows the
        // cursor again.
        EXPECT_EQ(be.out, "");
    }
    MemoryBackend be(2, 1);
    {
        Terminal term(be);
        ASSERT_TRUE(term.draw([](Frame&) {}));
        be.out.clear();
    }
    EXPECT_EQ(be.out, "\x1b[?25h");
}

TEST(Terminal, WriteFailuresAreReported) {
    FailingBackend failing_draw(0);
    {
        Terminal term(failing_draw);
        // When the very first write fails, draw returns an error carrying the errno text, and the
        // destructor then writes nothing.
        auto drawn = term.draw([](Frame&) {});
        ASSERT_FALSE(drawn.has_value());
        EXPECT_EQ(drawn.error(), std::strerror(EIO));
    }
    EXPECT_EQ(failing_draw.out, "") << "no cursor shown after a failed draw";

    FailingBackend failing_restore(1);
    testing::internal::CaptureStderr();
    {
        // The frame's write succeeds and the destructor's cursor-show write fails. A destructor
        // returns nothing, so the failure is reported on stderr.
        Terminal term(failing_restore);
        EXPECT_TRUE(term.draw([](Frame&) {}));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Failed to show the cursor: ") + std::strerror(EIO) + "\n");
}

// A backend on a 3x1 screen whose write number `failing` (from 0) fails
// after part of it reached the screen.
class OneFailedWrite : public Backend {
public:
    // failing is the zero-based index of the one write that fails. That write records only the
    // first half of its bytes, like a partial write.
    explicit OneFailedWrite(int failing) : failing_(failing) {}
    std::optional<std::pair<uint16_t, uint16_t>> size() override { return std::make_pair(uint16_t(3), uint16_t(1)); }
    bool write(const std::string& bytes) override {
        if (writes_++ != failing_) {
            out += bytes;
            return true;
        }
        out += bytes.substr(0, bytes.size() / 2);
        errno = EIO;
        return false;
    }
    std::string out;

private:
    int failing_;
    int writes_ = 0;
};

// After a failed write the screen holds an unknown part of that frame: the
// next frame is written whole, whether it is the frame before, the failed
// one again or another.
TEST(Terminal, FrameAfterAFailedWriteIsWrittenWhole) {
    struct Case {
        const char* name;
        const char* next;
    };
    const Case cases[] = {
        {"the frame before the failed one", "abc"},
        {"the failed frame again", "xyz"},
        {"another frame", "xbc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Write 0 is the first frame and write 1 the second. Because the first draw succeeds, each
        // frame goes out in a single write.
        OneFailedWrite be(1);
        Terminal term(be);
        ASSERT_TRUE(term.draw(text_at(0, 0, "abc")));
        ASSERT_FALSE(term.draw(text_at(0, 0, "xyz")).has_value());
        be.out.clear();
        ASSERT_TRUE(term.draw(text_at(0, 0, c.next)));
        // Whatever comes next is written in full after one move, as though the screen's contents
        // were unknown.
        EXPECT_EQ(be.out, "\x1b[1;1H" + std::string(c.next) + HIDE);
        // Then only changes again.
        be.out.clear();
        ASSERT_TRUE(term.draw(text_at(0, 0, c.next)));
        EXPECT_EQ(be.out, HIDE);
    }
}

TEST(DiffBuffers, SgrAndCursorMoves) {
    const Color c1 = Color::rgb(1, 2, 3);
    struct Case {
        const char* name;
        std::function<void(Buffer&)> from, to;
        std::string out;
    };
    auto none = [](Buffer&) {};
    // A wide grapheme fills two cells, so x follows with no move. ESC[49m restores only the
    // background. ESC[22m turns off bold and dim together, so dim is set again with 2, and a final
    // reset follows because a style is still on. 23, 24 and 27 undo italic, underline and reverse
    // one by one, leaving nothing to reset.
    const Case cases[] = {
        {"wide grapheme moves the cursor two cells", none, [](Buffer& b) { b.set_string(0, 0, "中x", {}); },
         "\x1b[1;1H中x"},
        {"background then default background", none,
         [&](Buffer& b) {
             b.set_string(0, 0, "a", bg(c1));
             b.set_string(1, 0, "b", {});
         },
         "\x1b[1;1H\x1b[48;2;1;2;3ma\x1b[49mb"},
        {"bold off keeps dim", none,
         [](Buffer& b) {
             b.set_string(0, 0, "a", Style{}.add(MOD_BOLD | MOD_DIM));
             b.set_string(1, 0, "b", Style{}.add(MOD_DIM));
         },
         "\x1b[1;1H\x1b[1;2ma\x1b[22;2mb\x1b[0m"},
        {"italic and underline off", none,
         [](Buffer& b) {
             b.set_string(0, 0, "a", Style{}.add(MOD_ITALIC | MOD_UNDERLINED | MOD_REVERSED));
             b.set_string(1, 0, "b", {});
         },
         "\x1b[1;1H\x1b[3;4;7ma\x1b[23;24;27mb"},
        {"narrow over a wide grapheme writes both halves", [](Buffer& b) { b.set_string(0, 0, "中", {}); },
         [](Buffer& b) { b.set_string(0, 0, "ab", {}); }, "\x1b[1;1Hab"},
        {"identical buffers", [](Buffer& b) { b.set_string(0, 0, "abc", {}); },
         [](Buffer& b) { b.set_string(0, 0, "abc", {}); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer from(Rect(0, 0, 3, 1)), to(Rect(0, 0, 3, 1));
        c.from(from);
        // to first receives the same content as from and is then overwritten, so the diff holds
        // only what the to step changes.
        c.from(to);
        c.to(to);
        EXPECT_EQ(diff_buffers(from, to), c.out);
    }
}

TEST(FdBackend, WritesEverythingAndHasNoSizeOnAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FdBackend be(fds[1]);
    // A pipe is not a terminal, so no size is reported.
    EXPECT_FALSE(be.size().has_value());
    const std::string data(5000, 'z');
    // 5000 bytes exceed the 4096-byte read buffer below, so the reader loops to end of file to
    // collect them all.
    ASSERT_TRUE(be.write(data));
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    close(fds[0]);
    EXPECT_EQ(got, data);

    FdBackend closed(-1);
    // An invalid descriptor makes write fail with errno left at EBADF.
    EXPECT_FALSE(closed.write("x"));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace kelvane::tui
