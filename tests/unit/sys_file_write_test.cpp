// Files written without following links or leaving half a file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sys/file_write.h"
#include "sys/regular_file.h"
#include "unit/sys_test_util.h"

namespace kelvane::sys {
namespace {

namespace fs = std::filesystem;

class FileWrite : public testing::TempDir {
protected:
    // Reads at most 1 << 20 = 1048576 bytes. A failed read yields "<unreadable>", so a missing
    // file shows up as a content mismatch rather than an exception.
    std::string content(const fs::path& path) { return read_regular_file(path, 1 << 20).value_or("<unreadable>"); }
    mode_t mode(const fs::path& path) {
        struct stat st {};
        // lstat describes a link itself, not its target. Masking with 07777 drops the file-type
        // bits and keeps the permission, setuid, setgid and sticky bits; 0 means lstat failed.
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // The names in the directory, so that a stray temporary file shows.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FileWrite, NewFileNeverReplacesOrFollows) {
    // The umask is pinned to 022 so that the expected modes do not depend on the mask of whoever
    // runs the tests. It is restored after the loop.
    const mode_t old_mask = ::umask(022);
    struct Case {
        const char* name;
        const char* setup;  // what is at the path before: "", "file", "link", "dangling"
        int error;          // 0: written
    };
    const Case cases[] = {
        {"nothing there", "", 0},
        {"a file", "file", EEXIST},
        {"a link to a file", "link", EEXIST},
        {"a dangling link", "dangling", EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty directory, so files from the previous case cannot change
        // the outcome.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        const fs::path path = dir_ / "job.sh";
        const fs::path target = dir_ / "target";
        const std::string setup = c.setup;
        if (setup == "file") write("job.sh", "old");
        // In the "dangling" case the target is never created, so the link points at nothing.
        if (setup == "link" || setup == "dangling") fs::create_symlink(target, path);
        if (setup == "link") write("target", "victim");

        // Even a dangling link must give EEXIST. Any link at the path counts as taken, and the
        // write does not follow it.
        const auto written = write_new_file(path, "echo new\n", 0600);
        if (c.error == 0) {
            ASSERT_TRUE(written) << written.error();
            EXPECT_EQ(content(path), "echo new\n");
            EXPECT_EQ(mode(path), 0600u);
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), c.error);
            if (setup == "file") {
                EXPECT_EQ(content(path), "old");
            }
            if (setup == "link") {
                EXPECT_EQ(content(target), "victim");
            }
            if (setup == "dangling") {
                // The target still not existing shows that nothing was created through the link.
                EXPECT_FALSE(fs::exists(target));
            }
        }
    }
    ::umask(old_mask);
}

// replace_file takes no mode. An existing file's mode (0640 here) must survive, a new file must
// come out 0644 under the 022 umask, and a link at the path is swapped for a regular file.
TEST_F(FileWrite, ReplaceKeepsModeAndReplacesLinks) {
    const mode_t old_mask = ::umask(022);
    struct Case {
        const char* name;
        const char* setup;  // "", "file 0640", "link"
        mode_t want_mode;
    };
    const Case cases[] = {
        {"new file", "", 0644},
        {"existing file keeps its mode", "file", 0640},
        {"a link is replaced, its target untouched", "link", 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        const fs::path path = dir_ / "t.json";
        const std::string setup = c.setup;
        if (setup == "file") {
            write("t.json", "old");
            // The mode is set after writing so that the case does not depend on how the fixture's
            // write helper creates files.
            fs::permissions(path, fs::perms(0640));
        }
        if (setup == "link") {
            write("target", "victim");
            fs::create_symlink(dir_ / "target", path);
        }
        const auto replaced = replace_file(path, "{}");
        ASSERT_TRUE(replaced) << replaced.error();
        // The path itself must now be a regular file, not the old link with new content written
        // through it.
        EXPECT_FALSE(fs::is_symlink(path));
        EXPECT_EQ(content(path), "{}");
        EXPECT_EQ(mode(path), c.want_mode);
        if (setup == "link") {
            EXPECT_EQ(content(dir_ / "target"), "victim");
        }
        // No temporary file is left beside it.
        const std::vector<std::string> want =
            setup == "link" ? std::vector<std::string>{"t.json", "target"} : std::vector<std::string>{"t.json"};
        // The names are sorted, so any leftover temporary file shows as an extra entry.
        EXPECT_EQ(names(), want);
    }
    ::umask(old_mask);
}

TEST_F(FileWrite, FailuresLeaveNothing) {
    // A missing parent directory must fail with ENOENT.
    const auto missing_dir = replace_file(dir_ / "no" / "t.json", "{}");
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error(), ENOENT);
    // A directory in the file's place cannot be renamed over.
    fs::create_directory(dir_ / "t.json");
    // The file inside makes the directory non-empty.
    write("t.json/inside", "x");
    const auto over_dir = replace_file(dir_ / "t.json", "{}");
    ASSERT_FALSE(over_dir);
    // Replacing must fail with EISDIR, and afterwards dir_ must hold only the directory: no
    // temporary file is left beside it.
    EXPECT_EQ(over_dir.error(), EISDIR);
    EXPECT_EQ(names(), std::vector<std::string>{"t.json"});
}

}  // namespace
}  // namespace kelvane::sys
