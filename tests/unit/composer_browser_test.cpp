/*
 * Tests of the composer's file browser against real directories. Each test fills a fresh temporary
 * directory, lists it with read_browser_dir through the fixture's browse(), and compares the
 * entries (name, is-directory, is-script) with what it expects. The cases cover the order and
 * filtering of entries and script detection from the start of a file. They also check that FIFOs,
 * devices and huge files are listed without blocking, that a failed listing keeps the selection
 * while a good one resets it, directory entry, the case-folding name order and how home_dir reads
 * HOME, which HomeEnv saves and restores.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tabs/composer/file_browser.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class Browser : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and separate tests out of each
        // other's directory; remove_all then clears what an earlier run left.
        dir_ = fs::temp_directory_path() / ("kelvane-browser-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Owner permissions are added back first so that remove_all can still descend if they were
        // taken from the directory.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }
    void put(const std::string& name, const std::string& content) {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    // Each call lists dir_ afresh, so files put after a browse() show only in the next one.
    FileBrowser browse() {
        FileBrowser b;
        b.dir = dir_;
        read_browser_dir(b);
        return b;
    }
    fs::path dir_;
};

TEST_F(Browser, OrderAndFiltering) {
    put("b.sh", "#!/bin/bash\n");
    put("A.job", "");
    put("notes.txt", "#!/bin/bash\n");
    put(".hidden.sh", "#!/bin/bash\n");
    put("upper.SH", "#!/bin/bash\n");
    fs::create_directories(dir_ / "src");
    fs::create_directories(dir_ / "Lib");
    fs::create_directories(dir_ / "build.sh");
    fs::create_directories(dir_ / ".git");
    fs::create_directories(dir_ / "real");
    fs::create_directory_symlink(dir_ / "real", dir_ / "link.sh");
    fs::create_directory_symlink(dir_ / "real", dir_ / "linkdir");

    const FileBrowser b = browse();
    EXPECT_FALSE(b.error.has_value());
    // Directories come first, then files, each group ordered without regard to case (Lib sorts
    // between build.sh and real). Hidden names, notes.txt, upper.SH and linkdir are left out.
    // link.sh, a symlink to a directory, is listed as a file that is no script, while build.sh is
    // a real directory and listed as one.
    const std::vector<BrowserEntry> want = {
        {"build.sh", true, false}, {"Lib", true, false},  {"real", true, false},     {"src", true, false},
        {"A.job", false, false},   {"b.sh", false, true}, {"link.sh", false, false},
    };
    EXPECT_EQ(b.entries, want);
}

TEST_F(Browser, ScriptTest) {
    std::string thirty_two;
    for (int i = 0; i < 32; ++i) thirty_two += "echo\n";
    struct Case {
        std::string name;
        std::string content;
        bool script;
    };
    const Case cases[] = {
        {"shebang.sbatch", "#!/bin/bash\necho\n", true},
        {"indented.sh", "\n\n\n\n    #SBATCH --time=5\n", true},
        {"line32.sh", std::string(thirty_two).replace(thirty_two.size() - 5, 5, "#SBATCH -N 1\n"), true},
        {"line33.job", thirty_two + "#SBATCH --time=5\n", false},
        {"empty.sh", "", false},
        {"plain.sh", "echo hi\n", false},
        {"crlf.sh", "  #!/bin/sh\r\n", true},
        {"shebang-late.sh", "echo\n#!/bin/bash\n", false},
        {"badutf.sh", "#!/bin/bash\necho \xff\n", false},
        {"badutf-after-sbatch.sh", "#SBATCH -N 1\n\xff\n", true},
        {"badutf-after-33.sh", "#!/bin/bash\n" + thirty_two + "\xff\n", true},
        {"no-newline.sh", "#SBATCH --time=1", true},
        {"long-first-line.sh", "#!" + std::string(100000, 'x') + "\n", true},
    };
    for (const Case& c : cases) put(c.name, c.content);
    const FileBrowser b = browse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = std::find_if(b.entries.begin(), b.entries.end(), [&](const auto& e) { return e.name == c.name; });
        ASSERT_NE(it, b.entries.end());
        EXPECT_EQ(it->is_script, c.script);
        // The listing and looks_like_script must agree on every case.
        EXPECT_EQ(looks_like_script(dir_ / c.name), c.script);
    }
}

TEST_F(Browser, FifoNamedLikeAScriptIsListedWithoutBlocking) {
    ASSERT_EQ(::mkfifo((dir_ / "x.sh").c_str(), 0600), 0);
    const FileBrowser b = browse();  // would hang here if the FIFO were read
    ASSERT_EQ(b.entries.size(), 1u);
    // The FIFO is listed as neither a directory nor a script.
    EXPECT_EQ(b.entries[0], (BrowserEntry{"x.sh", false, false}));
}

// Only the first few KiB decide: a huge file without line feeds (sparse
// here, so the test writes nothing much) is listed at once, whether or not
// its start looks like a script.
TEST_F(Browser, OnlyTheStartOfAFileIsRead) {
    // "#!" plus SCRIPT_PEEK_BYTES - 3 bytes fills all but the last byte of the window. That last
    // byte is the first of the two bytes of é, so the cut sequence must not count as invalid
    // UTF-8.
    const std::string edge = "#!" + std::string(SCRIPT_PEEK_BYTES - 3, 'x') + "\u00e9";  // cut in the middle of é
    struct Case {
        std::string name;
        std::string start;
        uint64_t size;  // the file is grown to this size with NUL bytes
        bool script;
    };
    // uint64_t(20) << 30 is 20 GiB. The newline run in late-sbatch.sh pushes the directive just
    // past the window.
    const Case cases[] = {
        {"huge-shebang.sh", "#!" + std::string(100, 'x'), uint64_t(20) << 30, true},
        {"huge-plain.sh", std::string(100, 'x'), uint64_t(20) << 30, false},
        {"late-sbatch.sh", std::string(SCRIPT_PEEK_BYTES, '\n') + "#SBATCH -N 1\n", 0, false},
        {"cut-character.sh", edge, 0, true},
        {"bad-in-window.sh", "#!" + std::string(100, 'x') + "\xff", 0, false},
    };
    for (const Case& c : cases) {
        put(c.name, c.start);
        if (c.size > 0) fs::resize_file(dir_ / c.name, c.size);
    }
    const FileBrowser b = browse();
    ASSERT_EQ(b.entries.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto it = std::find_if(b.entries.begin(), b.entries.end(), [&](const auto& e) { return e.name == c.name; });
        ASSERT_NE(it, b.entries.end());
        EXPECT_EQ(it->is_script, c.script);
    }
}

TEST_F(Browser, DeviceNamedLikeAScriptIsNeverRead) {
    fs::create_symlink("/dev/zero", dir_ / "zero.sh");
    fs::create_symlink("/dev/tty", dir_ / "tty.job");
    const FileBrowser b = browse();  // reading /dev/zero would never end
    // Both symlinked devices are listed as plain files that are no scripts.
    const std::vector<BrowserEntry> want = {{"tty.job", false, false}, {"zero.sh", false, false}};
    EXPECT_EQ(b.entries, want);
}

TEST_F(Browser, FailedListingKeepsSelection) {
    put("a.sh", "#!/bin/sh\n");
    put("b.sh", "#!/bin/sh\n");
    FileBrowser b = browse();
    b.selected = 1;
    b.scroll = 1;
    b.dir = dir_ / "missing";
    read_browser_dir(b);
    EXPECT_TRUE(b.entries.empty());
    // The missing directory gives no entries and this error text, but selected and scroll keep
    // their old values. With no entries, browser_entry_path returns nullopt.
    EXPECT_EQ(b.error, "Cannot read directory: No such file or directory (os error 2)");
    EXPECT_EQ(b.selected, 1u);
    EXPECT_EQ(b.scroll, 1u);
    EXPECT_EQ(browser_entry_path(b), std::nullopt);
    // Listing a good directory again resets the selection and the error.
    b.dir = dir_;
    read_browser_dir(b);
    EXPECT_FALSE(b.error.has_value());
    EXPECT_EQ(b.selected, 0u);
    EXPECT_EQ(b.scroll, 0u);
    EXPECT_EQ(browser_entry_path(b), dir_ / "a.sh");
}

TEST_F(Browser, EnterDirectory) {
    fs::create_directories(dir_ / "sub");
    put("sub/inner.sh", "#!/bin/sh\n");
    put("z.sh", "#!/bin/sh\n");
    FileBrowser b = browse();
    b.selected = 1;  // z.sh: not a directory, nothing happens
    browser_enter_dir(b);
    EXPECT_EQ(b.dir, dir_);
    b.selected = 0;
    // Entering a directory entry replaces dir and lists it again, so entries hold only inner.sh.
    browser_enter_dir(b);
    EXPECT_EQ(b.dir, dir_ / "sub");
    ASSERT_EQ(b.entries.size(), 1u);
    EXPECT_EQ(browser_entry_path(b), dir_ / "sub" / "inner.sh");
}

TEST_F(Browser, InvalidUtf8DirectoryNameIsReplaced) {
    fs::create_directories(dir_ / "d\xff");
    FileBrowser b = browse();
    ASSERT_EQ(b.entries.size(), 1u);
    // The invalid byte is shown as U+FFFD, encoded EF BF BD.
    EXPECT_EQ(b.entries[0].name, "d\xEF\xBF\xBD");
    browser_enter_dir(b);
    // Entering goes by the replaced name, which names nothing on disk, so the listing fails and
    // sets the error.
    EXPECT_EQ(b.error, "Cannot read directory: No such file or directory (os error 2)");
}

TEST(BrowserNameLess, UnicodeLowerCase) {
    // Names compare by their lowercase forms: "ab" is a prefix of "abc", and "x" and "X" are
    // equal, so neither is less than the other.
    EXPECT_TRUE(browser_name_less("a", "B"));
    EXPECT_FALSE(browser_name_less("B", "a"));
    EXPECT_TRUE(browser_name_less("ab", "ABC"));
    EXPECT_TRUE(browser_name_less("\u00C9a", "\u00e9b"));  // É lowers to é
    EXPECT_FALSE(browser_name_less("x", "X"));
}

class HomeEnv : public Browser {
protected:
    void SetUp() override {
        Browser::SetUp();
        // When HOME is unset, saved_ stays empty and TearDown unsets HOME again.
        if (const char* v = std::getenv("HOME")) saved_ = v;
    }
    void TearDown() override {
        if (saved_) setenv("HOME", saved_->c_str(), 1);
        else unsetenv("HOME");
        Browser::TearDown();
    }
    std::optional<std::string> saved_;
};

TEST_F(HomeEnv, HomeDir) {
    put("file", "");
    fs::create_directory_symlink(dir_, dir_ / "link");
    struct Case {
        std::optional<std::string> home;
        std::optional<fs::path> want;
    };
    // Only a path to a directory is returned, and a symlink comes back as given, not resolved. A
    // plain file, a missing path, an empty value or an unset HOME all give nullopt.
    const Case cases[] = {
        {dir_.string(), dir_},
        {(dir_ / "link").string(), dir_ / "link"},
        {(dir_ / "file").string(), std::nullopt},
        {(dir_ / "missing").string(), std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home.value_or("(unset)"));
        if (c.home) setenv("HOME", c.home->c_str(), 1);
        else unsetenv("HOME");
        EXPECT_EQ(home_dir(), c.want);
    }
}

}  // namespace
}  // namespace kelvane
