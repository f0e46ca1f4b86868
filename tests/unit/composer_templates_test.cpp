/*
 * Exercises the template store: name validation, the exact JSON written for a parameter map,
 * saving and loading, listing, deletion, seeding of built-in templates, and how the templates
 * directory is resolved from the environment. The TemplateStore fixture points
 * KELVANE_TEMPLATES_DIR at a per-process, per-test directory two levels below a temporary root.
 * That root is removed before and after each test, so saving must also create missing parents.
 * Error expectations compare whole messages, including the OS error text and number, so they pin
 * the wording of each failure path.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "composer/templates.h"
#include "result_test_util.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::value_of;

// Binary mode keeps the file's bytes exactly as written, with no line-ending translation.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points KELVANE_TEMPLATES_DIR at a fresh directory (not yet created).
class TemplateStore : public ::testing::Test {
protected:
    // The directory name joins the process id and the test name so that concurrent runs and
    // different tests do not collide. Any earlier value of the variable is kept for TearDown.
    void SetUp() override {
        if (const char* v = std::getenv("KELVANE_TEMPLATES_DIR")) saved_ = v;
        root_ = fs::temp_directory_path() / ("kelvane-tpl-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run. dir_ itself is not created, so a test sees a
        // missing directory until it makes one.
        fs::remove_all(root_);
        dir_ = root_ / "nested" / "templates";
        setenv("KELVANE_TEMPLATES_DIR", dir_.c_str(), 1);
    }
    // Restores or unsets the variable so later tests in the process see the environment as it was.
    void TearDown() override {
        if (saved_) setenv("KELVANE_TEMPLATES_DIR", saved_->c_str(), 1);
        else unsetenv("KELVANE_TEMPLATES_DIR");
        fs::remove_all(root_);
    }
    // Writes content byte for byte without going through save_template, so malformed or unusual
    // files can be planted.
    void put(const std::string& name, const std::string& content) {
        fs::create_directories(dir_);
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    std::optional<std::string> saved_;
    fs::path root_, dir_;
};

// Names are trimmed first and must then be non-empty. A leading underscore or hyphen is refused
// even though both are allowed later, and dots, slashes, tabs and newlines are refused anywhere.
// The message shows control characters escaped. 100 characters pass and 101 are too long, but 101
// characters plus a dot report the bad character, so the character check comes first.
TEST(TemplateName, Validation) {
    const std::string pattern_tail = " (only letters, digits, underscores, hyphens, spaces)";
    struct Case {
        std::string name;
        std::optional<std::string> trimmed;
        std::string error;
    };
    const Case cases[] = {
        {"  My Job-1_x ", "My Job-1_x", ""},
        {"   ", std::nullopt, "Template name must not be empty"},
        {"_x", std::nullopt, "Invalid template name: \"_x\"" + pattern_tail},
        {"-x", std::nullopt, "Invalid template name: \"-x\"" + pattern_tail},
        {"a.b", std::nullopt, "Invalid template name: \"a.b\"" + pattern_tail},
        {"../etc/passwd", std::nullopt, "Invalid template name: \"../etc/passwd\"" + pattern_tail},
        {"a/b", std::nullopt, "Invalid template name: \"a/b\"" + pattern_tail},
        {"a\tb", std::nullopt, "Invalid template name: \"a\\tb\"" + pattern_tail},
        {"a\nb", std::nullopt, "Invalid template name: \"a\\nb\"" + pattern_tail},
        {std::string(100, 'a'), std::string(100, 'a'), ""},
        {std::string(101, 'a'), std::nullopt, "Template name too long (max 100 chars)"},
        {std::string(101, 'a') + ".", std::nullopt,
         "Invalid template name: \"" + std::string(101, 'a') + ".\"" + pattern_tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = validate_template_name(c.name);
        EXPECT_EQ(value_of(r), c.trimmed);
        EXPECT_EQ(error_of(r).value_or(""), c.error);
    }
}

TEST(TemplateJson, ExactLayout) {
    struct Case {
        ParamMap params;
        std::string json;
    };
    const Case cases[] = {
        {{}, "{}"},
        {{{"name", "x"}}, "{\n  \"name\": \"x\"\n}"},
        {{{"b", "2"}, {"a", "1"}}, "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}"},
        {{{"init", "say \"hi\"\\\n\t\r\b\f\x01\x1f\x7f caf\u00e9"}},
         "{\n  \"init\": \"say \\\"hi\\\"\\\\\\n\\t\\r\\b\\f\\u0001\\u001f\x7f caf\u00e9\"\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(template_json(c.params), c.json);
    }
}

// The trimmed name becomes the file name, so '  Mine ' writes Mine.json, and the newline in the
// value is escaped in the file.
TEST_F(TemplateStore, SaveCreatesDirectoryAndWritesExactBytes) {
    ASSERT_EQ(error_of(save_template("  Mine ", {{"mode", "sbatch"}, {"extra.qos", "hi\n"}})), std::nullopt);
    EXPECT_EQ(read_file(dir_ / "Mine.json"), "{\n  \"extra.qos\": \"hi\\n\",\n  \"mode\": \"sbatch\"\n}");
    // Saving again replaces the file.
    ASSERT_EQ(error_of(save_template("Mine", {})), std::nullopt);
    EXPECT_EQ(read_file(dir_ / "Mine.json"), "{}");
}

// An invalid name fails before anything touches the disk, so not even the root directory appears.
TEST_F(TemplateStore, SaveFailures) {
    EXPECT_EQ(error_of(save_template("a/b", {})),
              "Invalid template name: \"a/b\" (only letters, digits, underscores, hyphens, spaces)");
    EXPECT_FALSE(fs::exists(root_));
    // The directory's place is taken by a file.
    fs::create_directories(root_ / "nested");
    std::ofstream(root_ / "nested" / "templates") << "x";
    // Only the message prefix is pinned, because the OS detail that follows it varies with how
    // creation fails.
    const auto err = error_of(save_template("x", {}));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->rfind("Cannot create templates dir: ", 0), 0u) << *err;
    // A directory named like the template file cannot be written over.
    fs::remove(root_ / "nested" / "templates");
    fs::create_directories(dir_ / "y.json");
    const auto werr = error_of(save_template("y", {}));
    ASSERT_TRUE(werr.has_value());
    // The write error carries the OS text and number for writing to a directory.
    EXPECT_EQ(*werr, "Write error: Is a directory (os error 21)");
}

// Loading accepts surrounding whitespace and lets a repeated member keep its last value. It
// refuses trailing text, comments, trailing commas, a byte-order mark and invalid UTF-8, and the
// top level must be an object whose values are all strings. Line feeds are accepted in init,
// modules and env, but a carriage return, a NUL, a line break in any other value, or a line break
// in a key makes the template invalid.
TEST_F(TemplateStore, LoadRules) {
    put("ok.json", " \r\n{\"mode\":\"srun\",\"other\":\"kept\",\"mode\":\"sbatch\"}\t\n");
    put("number.json", "{\"nodes\": 2}");
    put("null.json", "null");
    put("array.json", "[\"a\"]");
    put("nested.json", "{\"a\": {\"b\": \"c\"}}");
    put("trailing.json", "{\"a\": \"b\"} x");
    put("bom.json", "\xEF\xBB\xBF{\"a\": \"b\"}");
    put("badutf.json", "{\"a\": \"\xff\"}");
    put("syntax.json", "{\"a\": \"b\",}");
    put("comment.json", "{\"a\": \"b\"} // c");
    put("empty.json", "{}");
    // A value holding a line break or NUL never reaches the form: the
    // generated script would show it as a line of its own.
    put("inject.json", R"({"name": "n", "extra.comment": "harmless\n#SBATCH --qos=INJECTED_QOS"})");
    put("cr.json", R"({"init": "echo a\r#SBATCH --qos=X"})");
    put("nul.json", R"({"partition": "a\u0000b"})");
    put("badkey.json", R"({"extra.a\nb": "1"})");
    put("lines.json", R"({"init": "echo a\necho b", "modules": "gcc\npython", "env": "A=1\nB=2"})");
    // A directory at a template's name is reported as a read error from the OS, not as invalid
    // content.
    fs::create_directories(dir_ / "folder.json");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.json").c_str(), 0600), 0);  // no writer: a blocking read would hang
    put("huge.json", "{}");
    fs::resize_file(dir_ / "huge.json", uint64_t(8) << 30);  // sparse: refused before it is read
    struct Case {
        std::string name;
        std::optional<ParamMap> params;
        std::string error;  // what read_template says when there are none
    };
    const Case cases[] = {
        {"ok", ParamMap{{"mode", "sbatch"}, {"other", "kept"}}, ""},  // a repeated member keeps its last value
        {" ok ", ParamMap{{"mode", "sbatch"}, {"other", "kept"}}, ""},
        {"empty", ParamMap{}, ""},
        {"lines", ParamMap{{"init", "echo a\necho b"}, {"modules", "gcc\npython"}, {"env", "A=1\nB=2"}}, ""},
        {"inject", std::nullopt,
         "Template 'inject' is not valid: the value of \"extra.comment\" holds a line break or NUL character"},
        {"cr", std::nullopt, "Template 'cr' is not valid: the value of \"init\" holds a line break or NUL character"},
        {"nul", std::nullopt,
         "Template 'nul' is not valid: the value of \"partition\" holds a line break or NUL character"},
        {"badkey", std::nullopt,
         "Template 'badkey' is not valid: the value of \"extra.a\\nb\" holds a line break or NUL character"},
        {"number", std::nullopt, "Template 'number' is not valid: the value of \"nodes\" is not a string"},
        {"null", std::nullopt, "Template 'null' is not valid: not a JSON object"},
        {"array", std::nullopt, "Template 'array' is not valid: not a JSON object"},
        {"nested", std::nullopt, "Template 'nested' is not valid: the value of \"a\" is not a string"},
        {"trailing", std::nullopt, "Template 'trailing' is not valid: not JSON"},
        {"bom", std::nullopt, "Template 'bom' is not valid: it begins with a byte-order mark"},
        {"badutf", std::nullopt, "Template 'badutf' is not valid: not UTF-8 text"},
        {"syntax", std::nullopt, "Template 'syntax' is not valid: not JSON"},
        {"comment", std::nullopt, "Template 'comment' is not valid: not JSON"},
        {"missing", std::nullopt, "Cannot read template 'missing': No such file or directory (os error 2)"},
        {"folder", std::nullopt, "Cannot read template 'folder': Is a directory (os error 21)"},
        {"fifo", std::nullopt, "Cannot read template 'fifo': not a regular file"},
        {"huge", std::nullopt, "Cannot read template 'huge': file too large (over 1 MiB)"},
        {"../ok", std::nullopt,
         "Invalid template name: \"../ok\" (only letters, digits, underscores, hyphens, spaces)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // load_template gives only the map, while read_template carries the error text, so each
        // case checks both views. ' ok ' shows the name is trimmed, and '../ok' fails name
        // validation before any read.
        EXPECT_EQ(load_template(c.name), c.params);
        EXPECT_EQ(error_of(read_template(c.name)).value_or(""), c.error);
    }
}

// No temporary file is left beside the templates.
std::vector<std::string> entries_of(const fs::path& dir) {
    // Sorted so the comparison does not depend on the order the directory yields its entries.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Saving over a symlink replaces the link itself with a regular file, and the link's target keeps
// its old content. For a dangling link nothing appears where it pointed, and the final listing
// holds only the two templates.
TEST_F(TemplateStore, SaveReplacesALinkAtTheNameNotItsTarget) {
    fs::create_directories(dir_);
    const fs::path target = root_ / "target.txt";
    std::ofstream(target) << "precious";
    fs::create_symlink(target, dir_ / "linked.json");
    ASSERT_EQ(error_of(save_template("linked", {{"a", "b"}})), std::nullopt);
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_FALSE(fs::is_symlink(dir_ / "linked.json"));
    EXPECT_EQ(load_template("linked"), (ParamMap{{"a", "b"}}));
    // A dangling link is replaced too, and nothing is created where it pointed.
    fs::create_symlink(root_ / "nowhere.txt", dir_ / "dangling.json");
    ASSERT_EQ(error_of(save_template("dangling", {})), std::nullopt);
    EXPECT_FALSE(fs::exists(root_ / "nowhere.txt"));
    EXPECT_EQ(entries_of(dir_), (std::vector<std::string>{"dangling.json", "linked.json"}));
}

// umask is set to 022 so that a new template's mode is known: 0644. After narrowing the file to
// 0600, a second save keeps 0600 instead of applying the default again.
TEST_F(TemplateStore, SaveKeepsTheModeOfTheFileItReplaces) {
    const mode_t old_mask = ::umask(022);
    ASSERT_EQ(error_of(save_template("fresh", {})), std::nullopt);
    EXPECT_EQ(fs::status(dir_ / "fresh.json").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_ / "fresh.json", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(error_of(save_template("fresh", {{"a", "b"}})), std::nullopt);
    EXPECT_EQ(fs::status(dir_ / "fresh.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ::umask(old_mask);
}

// A write that fails half-way (a file-size limit standing in for a full
// disk) leaves the old template whole and no temporary file behind. Run in
// a child process, so that the limit binds nothing else.
TEST_F(TemplateStore, FailedWriteLeavesTheOldTemplateWhole) {
    const ParamMap old = {{"name", "keep me"}};
    ASSERT_EQ(error_of(save_template("mine", old)), std::nullopt);
    const std::string before = read_file(dir_ / "mine.json");
    ParamMap big;
    // 100000 bytes of init exceed the 4096-byte size limit set in the child, so the write must
    // fail part-way through.
    big["init"] = std::string(100000, 'x');

    // The child's error message comes back through this pipe, because nothing the child records
    // reaches the parent otherwise.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Only the child runs this branch. _exit ends it at once, without running destructors or test
    // teardown copied from the parent.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of killing
        // Soft and hard limits are both 4096 bytes.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // value_or("saved") turns an unexpected success into a message that fails the comparison
        // below.
        const std::string message = error_of(save_template("mine", big)).value_or("saved");
        (void)!::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buf[256];
    // The loop ends at EOF only because the parent closed its own write end above; an open write
    // end would make read block once the child exits.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    // The OS text for EFBIG. The unchanged bytes, the old map loading back and a directory holding
    // only mine.json show the failed save left the old template intact.
    EXPECT_EQ(message, "Write error: File too large (os error 27)");
    EXPECT_EQ(read_file(dir_ / "mine.json"), before);
    EXPECT_EQ(load_template("mine"), old);
    EXPECT_EQ(entries_of(dir_), std::vector<std::string>{"mine.json"});
}

// The round trip covers escaped quotes, backslashes and newlines, a raw control byte, non-ASCII
// text and an empty value.
TEST_F(TemplateStore, SaveThenLoadRoundTrip) {
    const ParamMap params = {{"init", "a\n\"b\"\\c\x02"}, {"env", "X=\u00e9"}, {"custom", ""}};
    ASSERT_EQ(error_of(save_template("rt", params)), std::nullopt);
    EXPECT_EQ(load_template("rt"), params);
}

// The listing gives the stems of entries ending in lowercase '.json', directories included (sub).
// It drops an empty stem, other suffixes and a name that is not UTF-8. The stems are not checked
// against the name rules (with.dot), and they are sorted by byte, so uppercase B comes first and
// the multi-byte name last.
TEST_F(TemplateStore, ListOrderAndFilter) {
    EXPECT_TRUE(list_templates().empty());  // the directory does not exist yet
    put("b.json", "{}");
    put("B.json", "{}");
    put("a b.json", "{}");
    put(".json", "{}");
    put("x.JSON", "{}");
    put("notes.txt", "");
    put("with.dot.json", "{}");
    put("\xC3\xA9t\xC3\xA9.json", "{}");
    put("bad\xff.json", "{}");
    fs::create_directories(dir_ / "sub.json");
    const std::vector<std::string> want = {"B", "a b", "b", "sub", "with.dot", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(list_templates(), want);
}

// delete_template trims the name and removes only a regular file. A directory, a missing name and
// an invalid name are ignored, with nothing reported to check.
TEST_F(TemplateStore, DeleteOnlyRegularFiles) {
    put("gone.json", "{}");
    fs::create_directories(dir_ / "dir.json" / "inside");
    delete_template("  gone ");
    delete_template("dir");
    delete_template("missing");
    delete_template("../x");
    EXPECT_FALSE(fs::exists(dir_ / "gone.json"));
    EXPECT_TRUE(fs::is_directory(dir_ / "dir.json" / "inside"));
}

// Seeding happens only when no entry names a template. A missing or empty directory, unrelated
// files or a bare '.json' count as empty, while a file or even a subdirectory named x.json does
// not.
TEST_F(TemplateStore, SeedingConditions) {
    struct Case {
        std::string what;
        bool make_dir;
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        bool seeds;
    };
    const Case cases[] = {
        {"missing directory", false, {}, {}, true},
        {"empty directory", true, {}, {}, true},
        {"only a text file", true, {"notes.txt"}, {}, true},
        {"only .json", true, {".json"}, {}, true},
        {"a template", true, {"x.json"}, {}, false},
        {"a subdirectory named x.json", true, {}, {"x.json"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from nothing, because an earlier case may already have seeded.
        fs::remove_all(root_);
        if (c.make_dir) {
            fs::create_directories(dir_);
            for (const auto& f : c.files) put(f, "{}");
            for (const auto& d : c.dirs) fs::create_directories(dir_ / d);
        }
        EXPECT_EQ(templates_need_seeding(dir_), c.seeds);
        seed_builtin_templates();
        const auto names = list_templates();
        const bool seeded = std::find(names.begin(), names.end(), "Quick CPU Job") != names.end();
        EXPECT_EQ(seeded, c.seeds);
    }
}

// Seeding writes five built-ins. The GPU template has 15 members, with modules on two lines, and
// the interactive one is srun, with output and name present as empty strings.
TEST_F(TemplateStore, SeededBuiltinsLoadBack) {
    seed_builtin_templates();
    const std::vector<std::string> want = {"Interactive Session", "Large Memory Job", "Multi-Node MPI", "Quick CPU Job",
                                           "Single GPU Training"};
    EXPECT_EQ(list_templates(), want);
    const auto gpu = load_template("Single GPU Training");
    ASSERT_TRUE(gpu.has_value());
    EXPECT_EQ(gpu->size(), 15u);
    EXPECT_EQ(gpu->at("modules"), "cuda\npython");
    EXPECT_EQ(gpu->at("gpus"), "1");
    EXPECT_EQ(gpu->at("init"), "python train.py");
    const auto srun = load_template("Interactive Session");
    ASSERT_TRUE(srun.has_value());
    EXPECT_EQ(srun->at("mode"), "srun");
    EXPECT_EQ(srun->at("output"), "");
    EXPECT_EQ(srun->at("name"), "");
}

// An environment value is used whenever it is given and valid UTF-8, even when empty. Otherwise
// kelvane/templates is appended to the configuration directory, or to '.' when there is none, and
// a value that is not UTF-8 falls back the same way.
TEST(TemplatesDir, Resolution) {
    struct Case {
        const char* env;
        std::optional<fs::path> config;
        fs::path want;
    };
    const Case cases[] = {
        {"/t", fs::path("/c"), "/t"},
        {"", fs::path("/c"), ""},
        {nullptr, fs::path("/c"), "/c/kelvane/templates"},
        {nullptr, std::nullopt, "./kelvane/templates"},
        {"/bad\xff", fs::path("/c"), "/c/kelvane/templates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.string());
        EXPECT_EQ(templates_dir_from(c.env, c.config), c.want);
    }
}

// The environment's part of the rule: KELVANE_TEMPLATES_DIR, then the
// configuration directory from XDG_CONFIG_HOME (absolute only) or HOME.
TEST(TemplatesDir, FromEnvironment) {
    // All three variables are saved first and restored at the end, because the cases overwrite
    // them.
    const char* names[] = {"KELVANE_TEMPLATES_DIR", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved;
    for (const char* n : names)
        saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    struct Case {
        std::optional<std::string> tpl, xdg, home;
        fs::path want;
    };
    const Case cases[] = {
        {"/t", "/x", "/h", "/t"},
        {std::nullopt, "/x", "/h", "/x/kelvane/templates"},
        {std::nullopt, "rel", "/h", "/h/.config/kelvane/templates"},
        {std::nullopt, "", "/h", "/h/.config/kelvane/templates"},
    };
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of HOME/.config.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want.string());
        const std::optional<std::string>* values[] = {&c.tpl, &c.xdg, &c.home};
        for (size_t i = 0; i < 3; ++i) {
            if (*values[i]) setenv(names[i], (*values[i])->c_str(), 1);
            else unsetenv(names[i]);
        }
        EXPECT_EQ(templates_dir(), c.want);
    }
    for (size_t i = 0; i < 3; ++i) {
        if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
        else unsetenv(names[i]);
    }
}

// A stem needs the lowercase '.json' suffix with at least one character before it. The stem may
// contain dots, so '..json' gives '.'.
TEST(JsonTemplateStem, Names) {
    struct Case {
        std::string name;
        std::optional<std::string> stem;
    };
    const Case cases[] = {
        {"a.json", "a"}, {".json", std::nullopt}, {"a.json.bak", std::nullopt}, {"a.Json", std::nullopt},
        {"..json", "."}, {"json", std::nullopt},  {"a.b.json", "a.b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json_template_stem(c.name), c.stem);
    }
}

}  // namespace
}  // namespace kelvane
