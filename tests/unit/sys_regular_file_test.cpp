// Opening files from outside: only regular files, never a block, sizes
// bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "sys/regular_file.h"
#include "unit/sys_test_util.h"

namespace kelvane::sys {
namespace {

namespace fs = std::filesystem;
using Kind = FileError::Kind;

// Each test gets its own directory dir_ and the write() helper.
class RegularFileTest : public testing::TempDir {};

TEST_F(RegularFileTest, OpensOnlyRegularFiles) {
    write("file", "12345");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "file", dir_ / "link");
    // A link to /dev/null checks that the null-device exception still applies after following a
    // link.
    fs::create_symlink("/dev/null", dir_ / "null-link");
    // The target "gone" is never created, so following this link fails like a missing file.
    fs::create_symlink(dir_ / "gone", dir_ / "dangling");
    fs::create_directory(dir_ / "dir");
    // Full path string of an entry in the test directory.
    const auto at = [&](const char* name) { return (dir_ / name).string(); };

    struct Case {
        const char* name;
        std::string path;
        OpenOptions options;
        std::optional<uint64_t> size;  // opened with this size
        FileError error;               // else refused so
    };
    const OpenOptions plain;
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link.
    const OpenOptions nofollow{.flags = O_RDONLY | O_NOFOLLOW};
    const OpenOptions null_ok{.null_device_ok = true};
    // With no reader, a plain open of the FIFO for writing would block; the row expects a prompt
    // NotRegular refusal instead.
    const OpenOptions write_fifo{.flags = O_WRONLY | O_CREAT | O_APPEND};
    // The null device is accepted only with null_device_ok, and then as a file of size 0;
    // /dev/zero is refused even so. A path with an embedded NUL must fail with EINVAL rather than
    // open the part before it.
    const Case cases[] = {
        {"regular file", at("file"), plain, 5, {}},
        {"through a link", at("link"), plain, 5, {}},
        {"a link refused on request", at("link"), nofollow, std::nullopt, {Kind::System, ELOOP}},
        {"missing", at("missing"), plain, std::nullopt, {Kind::System, ENOENT}},
        {"dangling link", at("dangling"), plain, std::nullopt, {Kind::System, ENOENT}},
        {"directory", at("dir"), plain, std::nullopt, {Kind::Directory}},
        {"FIFO without writer, never waited on", at("fifo"), plain, std::nullopt, {Kind::NotRegular}},
        {"FIFO opened to write", at("fifo"), write_fifo, std::nullopt, {Kind::NotRegular}},
        {"endless device", "/dev/zero", plain, std::nullopt, {Kind::NotRegular}},
        {"endless device, null allowed", "/dev/zero", null_ok, std::nullopt, {Kind::NotRegular}},
        {"null device refused", "/dev/null", plain, std::nullopt, {Kind::NotRegular}},
        {"null device as empty", "/dev/null", null_ok, 0, {}},
        {"link to the null device", at("null-link"), null_ok, 0, {}},
        {"NUL byte in the path", at("file") + std::string(1, '\0') + "x", plain, std::nullopt, {Kind::System, EINVAL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = open_regular(c.path, c.options);
        // A size in the row means the open must succeed; otherwise it must fail with the row's
        // kind and code.
        if (c.size) {
            ASSERT_TRUE(opened) << describe(opened.error());
            EXPECT_EQ(opened->size, *c.size);
            // Blocking again and not passed on to children.
            EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_EQ(::fcntl(opened->fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        } else {
            ASSERT_FALSE(opened);
            // Kind and code are compared separately, so a refusal such as Directory must carry the
            // code that its row leaves unset.
            EXPECT_EQ(opened.error().kind, c.error.kind);
            EXPECT_EQ(opened.error().code, c.error.code);
        }
    }
}

TEST_F(RegularFileTest, CreatesAndWritesWithFlags) {
    struct Case {
        const char* name;
        int flags;
        std::string before;  // "" for no file
        std::string want;
    };
    const Case cases[] = {
        {"new file", O_WRONLY | O_CREAT | O_TRUNC, "", "new"},
        {"truncated", O_WRONLY | O_CREAT | O_TRUNC, "old text", "new"},
        {"appended", O_WRONLY | O_APPEND, "old ", "old new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "out";
        // Each case starts from its own before state; removing a file that is not there is not an
        // error.
        fs::remove(path);
        // An empty before means the file does not exist when opened.
        if (!c.before.empty()) write("out", c.before);
        // The append row has no O_CREAT, so it depends on the file written just above.
        auto opened = open_regular(path, {.flags = c.flags});
        ASSERT_TRUE(opened) << describe(opened.error());
        ASSERT_EQ(::write(opened->fd.get(), "new", 3), 3);
        opened->fd.reset();
        // Reading back through the bounded reader checks what reached the file, not just the count
        // the write returned.
        const auto read = read_regular_file(path, 100);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, c.want);
    }
}

TEST_F(RegularFileTest, ReadsWithinABound) {
    const auto ten = write("ten", "0123456789");
    const auto big = write("big", "x");
    // The file claims 20 GiB but holds almost nothing on disk; only a refusal by size, before any
    // reading, keeps this case fast.
    fs::resize_file(big, uint64_t(20) << 30);  // sparse: refused without being read
    struct Case {
        fs::path path;
        size_t bound;
        std::optional<std::string> content;
        std::string error;
    };
    // The bound is inclusive: 10 bytes pass a bound of 10 and fail one of 9. The message gives the
    // bound in bytes, KiB or MiB, and system errors as the system's text with the errno number.
    const Case cases[] = {
        {ten, 11, "0123456789", ""},
        {ten, 10, "0123456789", ""},
        {ten, 9, std::nullopt, "file too large (over 9 bytes)"},
        {big, 4 << 20, std::nullopt, "file too large (over 4 MiB)"},
        {big, 3 << 10, std::nullopt, "file too large (over 3 KiB)"},
        {dir_ / "missing", 10, std::nullopt, "No such file or directory (os error 2)"},
        {dir_, 10, std::nullopt, "Is a directory (os error 21)"},
        {"/dev/zero", 10, std::nullopt, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string() + " " + std::to_string(c.bound));
        const auto got = read_regular_file(c.path, c.bound);
        if (c.content) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.content);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST_F(RegularFileTest, ReadsAPrefix) {
    const auto ten = write("ten", "0123456789");
    struct Case {
        size_t bound;
        std::string want;
    };
    // Unlike read_regular_file, a prefix read treats the bound as a cut: a bound past the end
    // returns the whole file and 0 returns an empty string.
    for (const Case& c : {Case{4, "0123"}, Case{10, "0123456789"}, Case{50, "0123456789"}, Case{0, ""}}) {
        SCOPED_TRACE(c.bound);
        const auto got = read_file_prefix(ten, c.bound);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.want);
    }
    const auto fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO is refused instead of read, which with no writer could block.
    EXPECT_EQ(read_file_prefix(fifo, 4), Result<std::string>(failure("not a regular file")));
}

}  // namespace
}  // namespace kelvane::sys
