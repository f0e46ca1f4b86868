// Reads and writes that survive interruptions, partial writes and full
// non-blocking descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "sys/io.h"
#include "sys/unique_fd.h"
#include "unit/sys_test_util.h"

namespace kelvane::sys {
namespace {

using testing::InterruptingTimer;
using testing::TempDir;

// Deterministic bytes for a given n, letter (i * 7 + i / 251) % 26, so i = 1 gives 'h' and i = 251
// gives 'q'; the i / 251 term shifts the 26-letter cycle every 251 bytes, which makes a chunk
// written twice or out of order unlikely to still compare equal.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Everything from the read end until end of file, slowly, on another
// thread that the timer leaves alone.
std::thread slow_reader(int fd, std::string& out) {
    // The thread appends to out by reference, so the caller must keep the string alive and read it
    // only after join.
    return std::thread([fd, &out] {
        // With SIGALRM blocked on this helper thread, the timer's signals go to a thread that has
        // it unblocked, such as the test thread running the call under test.
        InterruptingTimer::block_here();
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // Only a return of 0, which comes once every write end is closed, or a real error ends
            // the loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.append(buf, size_t(n));
            // The pause keeps the reader slower than the writer, so the pipe stays full and the
            // writer has to block again and again.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
}

TEST(WriteAll, CarriesOnThroughSignalsAndPartialWrites) {
    // Far more than a pipe holds, against a slow reader: the writer blocks
    // again and again while the timer fires.
    const std::string data = pattern(4 << 20);
    auto pipe = make_pipe(O_CLOEXEC);
    ASSERT_TRUE(pipe);
    std::string got;
    std::thread reader = slow_reader(pipe->read.get(), got);
    {
        // A SIGALRM every 200 microseconds for as long as this scope lasts; the destructor stops
        // the timer and restores the previous handler.
        InterruptingTimer timer(200);
        const auto written = write_all(pipe->write.get(), data);
        EXPECT_TRUE(written) << written.error();
        // At least one signal must have arrived during the write, or the test proved nothing about
        // interruptions.
        EXPECT_GT(InterruptingTimer::fired(), 0);
    }
    // Closing the write end is what gives the reader end of file; joining before it would hang.
    pipe->write.reset();
    reader.join();
    EXPECT_EQ(got.size(), data.size());
    // Comparing with == keeps a 4 MiB mismatch out of the failure message.
    EXPECT_TRUE(got == data);
}

TEST(WriteAll, FullNonBlockingDescriptor) {
    struct Case {
        const char* name;
        WhenFull when_full;
        bool reader;
        int error;  // 0: everything written
    };
    const Case cases[] = {
        {"waits for the reader", WhenFull::Wait, true, 0},
        {"gives up at once", WhenFull::Fail, false, EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = pattern(1 << 20);
        auto pipe = make_pipe(O_CLOEXEC);
        ASSERT_TRUE(pipe);
        // Only the write end becomes non-blocking, so a full pipe makes a write return EAGAIN
        // while the helper's reads still block.
        ASSERT_TRUE(set_nonblocking(pipe->write.get(), true));
        std::string got;
        std::thread reader;
        // Without a reader nothing drains the pipe, so 1 MiB cannot all fit and WhenFull::Fail
        // must report EAGAIN; with one, WhenFull::Wait must deliver everything.
        if (c.reader) reader = slow_reader(pipe->read.get(), got);
        const auto written = write_all(pipe->write.get(), data, c.when_full);
        // Closed before join so the reader sees end of file; in the case with no reader the thread
        // is default-constructed and not joinable.
        pipe->write.reset();
        if (reader.joinable()) reader.join();
        if (c.error == 0) {
            EXPECT_TRUE(written) << written.error();
            EXPECT_TRUE(got == data);
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), c.error);
        }
    }
}

TEST(Read, ReturnsDataThatArrivesAfterSignals) {
    struct Case {
        const char* name;
        bool all;  // read_all, else read_some
        size_t limit;
        std::string want;
    };
    const Case cases[] = {
        {"one read", false, 0, "hello"},
        {"to the end", true, 100, "hello world"},
        {"to the limit", true, 7, "hello w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pipe = make_pipe(O_CLOEXEC);
        ASSERT_TRUE(pipe);
        // The reader is blocked on an empty pipe while the timer fires.
        std::thread writer([fd = pipe->write.release()] {
            InterruptingTimer::block_here();
            // The pauses let the reader block on the empty pipe, and be interrupted there, before
            // each piece arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            (void)write_all(fd, "hello");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            (void)write_all(fd, " world");
            ::close(fd);
        });
        std::expected<std::string, int> got;
        {
            InterruptingTimer timer(1000);
            if (c.all) {
                // With limit 7 the read stops after "hello w" even though more is coming.
                got = read_all(pipe->read.get(), c.limit);
            } else {
                char buf[64];
                const auto n = read_some(pipe->read.get(), buf);
                // Turns read_some's byte count into a string so all three cases are checked the
                // same way; one read returns only the first write.
                got = n ? std::expected<std::string, int>(std::string(buf, *n)) : std::unexpected(n.error());
            }
            EXPECT_GT(InterruptingTimer::fired(), 0);
        }
        writer.join();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.want);
    }
}

TEST(Read, EmptyNonBlockingPipeSaysSo) {
    // O_NONBLOCK here applies to both ends, so reading the empty pipe fails at once instead of
    // waiting for a writer.
    auto pipe = make_pipe(O_CLOEXEC | O_NONBLOCK);
    ASSERT_TRUE(pipe);
    char buf[8];
    const auto r = read_some(pipe->read.get(), buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EAGAIN);
    // read_all reports EAGAIN too, rather than treating nothing yet as an empty input.
    const auto all = read_all(pipe->read.get(), 8);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), EAGAIN);
}

class ReadAt : public TempDir {};

TEST_F(ReadAt, StopsOnlyAtTheEnd) {
    const auto path = write("f", "0123456789");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    struct Case {
        size_t size;
        uint64_t offset;
        std::string want;
    };
    // Only end of file cuts a read short: size 5 at offset 7 yields the 3 bytes left, and offsets
    // 10 and 99, at or past the end, yield nothing.
    const Case cases[] = {{4, 0, "0123"}, {5, 7, "789"}, {3, 10, ""}, {3, 99, ""}, {10, 0, "0123456789"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string buf(c.size, '\0');
        // Bytes of buf past the returned count are not compared.
        const size_t n = read_at(fd.get(), buf, c.offset);
        EXPECT_EQ(buf.substr(0, n), c.want);
    }
    // The file offset does not move.
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);
}

TEST(UniqueFdTest, OwnsExactlyOneDescriptor) {
    auto pipe = make_pipe(O_CLOEXEC);
    ASSERT_TRUE(pipe);
    const int raw = pipe->read.get();
    UniqueFd moved = std::move(pipe->read);
    EXPECT_FALSE(pipe->read.valid());
    EXPECT_EQ(moved.get(), raw);
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);  // still open after the move
    // Assigning an empty UniqueFd closes the descriptor the target held.
    moved = UniqueFd();
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed by the assignment
    // close() returns 0 on success and leaves the object empty.
    EXPECT_EQ(pipe->write.close(), 0);
    EXPECT_FALSE(pipe->write.valid());
}

}  // namespace
}  // namespace kelvane::sys
