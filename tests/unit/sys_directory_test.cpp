// Listing a directory: names as the system gives them, directories told
// apart without following links, failures as errno values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "sys/directory.h"
#include "unit/sys_test_util.h"

namespace kelvane::sys {
namespace {

namespace fs = std::filesystem;

using Directory = testing::TempDir;

// read_directory returns entries in whatever order the system gives, so both sides are sorted by
// name to compare with a fixed list; names compare byte by byte, so ".git" and ".hidden" sort
// before "bad-\xff.sh" because '.' is below every letter.
std::vector<DirEntry> sorted(std::vector<DirEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

// Only real directories are marked as directories. A symlink to a directory, a dangling link and a
// FIFO are all listed as non-directories, which shows that links are not followed. Names holding a
// control byte or non-UTF-8 bytes must come back byte for byte.
TEST_F(Directory, ListsEveryEntryButDotAndDotDot) {
    write("job.sh", "#!/bin/sh\n");
    write(".hidden", "");
    write("caf\xc3\xa9 \x01.txt", "");  // any bytes a name may hold
    write("bad-\xff.sh", "");           // not UTF-8: given as it is
    fs::create_directory(dir_ / "sub");
    fs::create_directory(dir_ / ".git");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "link-to-dir");
    fs::create_symlink(dir_ / "missing", dir_ / "dangling");
    // A FIFO is neither a regular file nor a directory, so it checks that every other file type
    // counts as a non-directory.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);

    const auto listed = read_directory(dir_);
    // On failure the error is an errno value, and it is printed with the assertion message.
    ASSERT_TRUE(listed.has_value()) << listed.error();
    const std::vector<DirEntry> expected = {
        {".git", true},      {".hidden", false}, {"bad-\xff.sh", false}, {"caf\xc3\xa9 \x01.txt", false},
        {"dangling", false}, {"fifo", false},    {"job.sh", false},      {"link-to-dir", false},
        {"sub", true},
    };
    EXPECT_EQ(sorted(*listed), expected);
}

TEST_F(Directory, AnEmptyDirectoryListsNothing) {
    const auto listed = read_directory(dir_);
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->empty());
}

TEST_F(Directory, FailuresGiveTheErrno) {
    struct Case {
        const char* name;
        fs::path path;
        int err;
    };
    const fs::path file = write("plain", "x");
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0);
    // An empty path is expected to fail with ENOENT, like a missing name, and not with EINVAL.
    std::vector<Case> cases = {
        {"missing", dir_ / "nothing-here", ENOENT},
        {"a file", file, ENOTDIR},
        {"empty path", "", ENOENT},
    };
    if (::geteuid() != 0) cases.push_back({"unreadable", locked, EACCES});  // root reads it anyway
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case must fail and give exactly the listed errno, not just any error.
        const auto listed = read_directory(c.path);
        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error(), c.err);
    }
    ::chmod(locked.c_str(), 0700);
}

}  // namespace
}  // namespace kelvane::sys
