// The job inspector's data: samples, log tail, line cleaning, keys and the
// detail's figures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "slurm_api/json_rules.h"
#include "tabs/inspector/inspector.h"
#include "tabs/inspector/inspector_view.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;
using tui::KeyCode;
using tui::KeyEvent;

// A private directory for log files, removed after each test.
class LogDir : public ::testing::Test {
protected:
    // Makes a new directory with a unique name; mkdtemp rewrites the XXXXXX in place, so the
    // template must be a writable char array and not a string literal, and ASSERT_NE skips the
    // test body if creation fails.
    void SetUp() override {
        char tmpl[] = "/tmp/kelvane-inspector-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // dir_ takes the rewritten name, so each test gets its own directory and can't see another
        // test's files.
        dir_ = tmpl;
    }
    // The error_code overload of remove_all does not throw, so a failed cleanup cannot turn a
    // passing test into an exception.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Creates or overwrites the file in dir_ and returns its full path; binary mode writes CR and
    // other bytes exactly as given.
    std::string write(const std::string& name, const std::string& content) {
        std::string path = (dir_ / name).string();
        // The unnamed ofstream is destroyed at the end of this statement, so the content is
        // flushed and closed before the path is returned and read.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string numbered_lines(int from, int to) {
        std::string s;
        for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
        return s;
    }
    // An inspector on job 7 whose detail names these files.
    static InspectorState inspector_on(const std::string& out, const std::string& err = "") {
        // The false is the GPU flag, as the ResetsEverythingButTheGpuFlag test shows; a new state
        // follows the bottom, so loads made through this helper put the scroll on the last line.
        InspectorState in = new_inspector_state(false);
        in.inspected_id = "7";
        in.detail = Json{{"standard_output", out}, {"standard_error", err}};
        return in;
    }
    fs::path dir_;
};

// Each case pairs a raw line with its cleaned form; SCOPED_TRACE adds the case name to any
// failure, so one table can cover every escape form.
TEST(CleanLogLine, StripsControlSequences) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Adjacent literals are split after some \x escapes so that a following hex digit such as 7 or
    // b is not read as part of the escape. Worked cases: "a\tb" pads a from column 1 to column 8
    // with 7 spaces; the two wide characters fill 4 cells, so the TAB adds 4 spaces; in
    // "a\x1b[1\x01;31mb" the control ends the CSI and is dropped with it, which leaves ";31mb" as
    // text.
    const std::vector<Case> cases = {
        {"progress redraws keep the last figure", "10%\r50%\r100%", "100%"},
        {"ending in CR leaves nothing", "done\r", ""},
        {"colour around a word", "\x1b[1;31mERROR\x1b[0m", "ERROR"},
        {"256 and true colours", "\x1b[38;5;196mA\x1b[38:2::1:2:3mB\x1b[m", "AB"},
        {"CSI ended by tilde", "a\x1b[3~b", "ab"},
        {"CSI with a private marker and other final bytes", "a\x1b[?25lb\x1b[2@c\x1b[1`d", "abcd"},
        {"CSI broken by a control keeps what follows", "a\x1b[1\x01;31mb", "a;31mb"},
        {"CSI without end drops the rest", "ok\x1b[12;", "ok"},
        {"title sequence ended by BEL", "\x1b]0;my title\x07rest", "rest"},
        {"title sequence ended by ESC \\", "\x1b]0;my title\x1b\\rest", "rest"},
        {"hyperlink keeps its text", "see \x1b]8;;https://example.org\x1b\\the docs\x1b]8;;\x1b\\ now",
         "see the docs now"},
        {"OSC cut by another sequence", "a\x1b]0;t\x1b[31mb", "ab"},
        {"OSC without end drops the rest", "x\x1b]0;title", "x"},
        {"DCS and APC strings", "a\x1bPq#0;1\x1b\\b\x1b_hidden\x1b\\c", "abc"},
        {"ESC and a letter",
         "a\x1b"
         "Mb",
         "ab"},
        {"ESC and a digit or sign",
         "a\x1b"
         "7b\x1b=c",
         "abc"},
        {"character set choice", "a\x1b(Bb\x1b#8c", "abc"},
        {"ESC before a control drops only the ESC",
         "a\x1b\x01"
         "b",
         "ab"},
        {"ESC before a non-ASCII character drops only the ESC", "a\x1b\xC3\xA9", "a\xC3\xA9"},
        {"ESC ESC letter",
         "a\x1b\x1b"
         "Mb",
         "ab"},
        {"ESC at the end", "tail\x1b", "tail"},
        {"other controls go",
         "a\x01\x07\x08"
         "b",
         "ab"},
        {"TAB to the next multiple of 8", "a\tb", "a       b"},
        {"TAB at a multiple of 8", "12345678\tx", "12345678        x"},
        {"TABs in a row", "\t\tx", "                x"},
        {"TAB after wide characters counts cells", "\xE4\xB8\xAD\xE6\x96\x87\tx", "\xE4\xB8\xAD\xE6\x96\x87    x"},
        {"TAB after a removed colour", "\x1b[32mok\x1b[0m\tdone", "ok      done"},
        {"DEL and non-ASCII stay",
         "x\x7f"
         "é☃",
         "x\x7f"
         "é☃"},
        {"plain text unchanged", "Processing step 3 ...", "Processing step 3 ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is exact, so a stray space or an escape byte that is left in the output
        // fails the case.
        EXPECT_EQ(clean_log_line(c.in), c.out);
    }
}

// Each file is loaded with force set, so size caching plays no part here; the checks cover the
// kept window, the scroll that follows it and the recorded size.
TEST_F(LogDir, TailKeepsTheLast200LinesAndFollowsTheBottom) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> first_last;  // first and last kept line
        size_t count;
    };
    // Worked: 250 lines keep 250-200+1 = 51 onward; "a\nb\r\nc" keeps the last line that has no LF
    // and drops the CR; in "a\n\n" the empty text between the two LFs is a line of its own.
    const std::vector<Case> cases = {
        {"250 lines", numbered_lines(1, 250), {"line 51", "line 250"}, 200},
        {"3 lines, no final line feed", "a\nb\r\nc", {"a", "c"}, 3},
        {"CRLF line ends", "x\r\ny\r\n", {"x", "y"}, 2},
        {"an empty line at the end counts", "a\n\n", {"a", ""}, 2},
        // 5000 lines of 100 bytes span several read blocks.
        {"many blocks",
         [] {
             std::string s;
             for (int i = 1; i <= 5000; ++i) {
                 std::string l = "row " + std::to_string(i) + " ";
                 // Every row is exactly 100 bytes: "row 4801 " is 9 bytes, 90 dots follow, and the
                 // LF adds one. 5000 rows make 500000 bytes, so the tail must be put together
                 // across reads.
                 s += l + std::string(99 - l.size(), '.') + "\n";
             }
             return s;
         }(),
         {"row 4801 " + std::string(90, '.'), "row 5000 " + std::string(90, '.')},
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InspectorState in = inspector_on(write("out.log", c.content));
        load_log_tail(in, true);
        ASSERT_EQ(in.log_lines.size(), c.count);
        EXPECT_EQ(in.log_lines.front(), c.first_last[0]);
        EXPECT_EQ(in.log_lines.back(), c.first_last[1]);
        // Following puts the scroll on the last index, e.g. 199 for 200 kept lines and 2 for 3.
        EXPECT_EQ(in.log_scroll, c.count - 1);
        // log_size holds the size of the whole file, not of the kept tail: 500000 bytes for the
        // many-blocks case even though only 200 rows are kept.
        EXPECT_EQ(in.log_size, c.content.size());
    }
}

// The tenth line holds two bytes that are not valid UTF-8. It sits at index 9, and the lines after
// it must still split correctly.
TEST_F(LogDir, InvalidBytesBecomeReplacementCharacters) {
    std::string content = numbered_lines(1, 9) + "bad \xff\xfe byte\n" + numbered_lines(11, 12);
    InspectorState in = inspector_on(write("out.log", content));
    load_log_tail(in, true);
    ASSERT_EQ(in.log_lines.size(), 12u);
    // Each invalid byte becomes its own U+FFFD, encoded as EF BF BD, so two bytes give two
    // replacement characters.
    EXPECT_EQ(in.log_lines[9], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
    EXPECT_EQ(in.log_lines[11], "line 12");
}

TEST_F(LogDir, LinesAreCleaned) {
    InspectorState in = inspector_on(write("out.log", "\x1b[32mok\x1b[0m\n1%\r99%\n"));
    load_log_tail(in, true);
    // Loaded lines go through the same cleaning as clean_log_line: the colour codes go, and
    // "1%\r99%" keeps only the text after the last CR.
    EXPECT_EQ(in.log_lines, (std::vector<std::string>{"ok", "99%"}));
}

// A 6 MiB line cannot be read whole. The kept text is taken from its end, and "first" lies beyond
// the read and is not kept at all.
TEST_F(LogDir, ALineLongerThanTheReadLimitShowsItsEnd) {
    std::string huge(6 * 1024 * 1024, 'x');
    InspectorState in = inspector_on(write("out.log", "first\n" + huge + "END\nlast\n"));
    load_log_tail(in, true);
    ASSERT_EQ(in.log_lines.size(), 2u);
    EXPECT_EQ(in.log_lines[1], "last");
    EXPECT_TRUE(in.log_lines[0].ends_with("xEND"));
    // The kept part is shorter than the full line, so the line was cut and not read in full.
    EXPECT_LT(in.log_lines[0].size(), huge.size());
}

// Worked sizes: "aaa\n" and "bbb\n" are both 4 bytes, so the unforced load keeps the old lines;
// the file then grows to 8 bytes and shrinks to 2, and each change of size makes the unforced load
// read the file again.
TEST_F(LogDir, UnforcedLoadSkipsAnUnchangedSizeAndRereadsOtherwise) {
    std::string path = write("out.log", "aaa\n");
    InspectorState in = inspector_on(path);
    load_log_tail(in, false);
    EXPECT_EQ(in.log_lines, std::vector<std::string>{"aaa"});
    write("out.log", "bbb\n");  // same size: not read again
    load_log_tail(in, false);
    EXPECT_EQ(in.log_lines, std::vector<std::string>{"aaa"});
    load_log_tail(in, true);
    EXPECT_EQ(in.log_lines, std::vector<std::string>{"bbb"});
    write("out.log", "bbb\nccc\n");  // grew
    load_log_tail(in, false);
    EXPECT_EQ(in.log_lines, (std::vector<std::string>{"bbb", "ccc"}));
    write("out.log", "z\n");  // truncated or rotated
    load_log_tail(in, false);
    EXPECT_EQ(in.log_lines, std::vector<std::string>{"z"});
    // 2 is the byte count of "z\n": log_size follows the new, smaller file.
    EXPECT_EQ(in.log_size, 2u);
}

// Every failure replaces the old lines with a single message and resets the scroll to 0, but it
// leaves log_size as it was, which the preset 99 checks.
TEST_F(LogDir, PathProblemsGiveOneMessageLine) {
    std::string fifo = (dir_ / "pipe").string();
    // A blocking open of a FIFO that has no writer waits, so this case also keeps the load from
    // hanging on a pipe.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string missing = (dir_ / "missing.log").string();
    // Cut at its NUL byte, this path names a readable file.
    const std::string readable = write("out.log", "secret\n");
    // std::string keeps the embedded NUL, while a C call would stop at it and open the readable
    // file. The expected message shows the path is refused and "secret" is never read.
    const std::string nul_path = readable + std::string(1, '\0') + ".other";
    struct Case {
        const char* name;
        std::optional<Json> detail;
        std::string expected;
    };
    // The empty string and "(null)" both count as having no path; the missing-file message ends
    // with the system's text for ENOENT.
    const std::vector<Case> cases = {
        {"no detail", std::nullopt, "No log file path available"},
        {"detail not an object", Json::array(), "No log file path available"},
        {"no member", Json{{"name", "x"}}, "No log file path available"},
        {"empty path", Json{{"standard_output", ""}}, "No log file path available"},
        {"(null) path", Json{{"standard_output", "(null)"}}, "No log file path available"},
        {"missing file", Json{{"standard_output", missing}}, "Cannot read " + missing + ": No such file or directory"},
        {"a FIFO is not opened", Json{{"standard_output", fifo}}, "Cannot read " + fifo + ": not a regular file"},
        {"a directory", Json{{"standard_output", dir_.string()}},
         "Cannot read " + dir_.string() + ": not a regular file"},
        {"a device", Json{{"standard_output", "/dev/zero"}}, "Cannot read /dev/zero: not a regular file"},
        {"a NUL byte does not cut the path", Json{{"standard_output", nul_path}},
         "Cannot read " + nul_path + ": the path holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InspectorState in = new_inspector_state(false);
        in.inspected_id = "7";
        in.detail = c.detail;
        // The stale values show that the lines and the scroll are replaced, while the size is
        // kept.
        in.log_lines = {"old", "lines"};
        in.log_scroll = 1;
        in.log_size = 99;
        // The load is unforced, yet the message still appears, because there is no previous size
        // to compare against.
        load_log_tail(in, false);
        EXPECT_EQ(in.log_lines, std::vector<std::string>{c.expected});
        EXPECT_EQ(in.log_scroll, 0u);
        EXPECT_EQ(in.log_size, 99u);
    }
}

// A job whose output goes to /dev/null has an empty log, not a refused one.
TEST_F(LogDir, TheNullDeviceIsAnEmptyLog) {
    // The link is followed, so a path that resolves to /dev/null is also an empty log and not a
    // refused device like /dev/zero.
    const std::string link = (dir_ / "null-link").string();
    fs::create_symlink("/dev/null", link);
    for (const std::string& path : {std::string("/dev/null"), link}) {
        SCOPED_TRACE(path);
        InspectorState in = new_inspector_state(false);
        in.inspected_id = "7";
        in.detail = Json{{"standard_output", path}};
        in.log_lines = {"old"};
        in.log_scroll = 3;
        // A forced load and then an unforced one both leave the lines empty and give no error
        // message.
        load_log_tail(in, true);
        EXPECT_TRUE(in.log_lines.empty());
        EXPECT_EQ(in.log_scroll, 0u);
        load_log_tail(in, false);
        EXPECT_TRUE(in.log_lines.empty());
    }
}

// With follow off, the scroll is kept inside the loaded range. Worked: 5 lines allow 0..4, so 40
// becomes 4 while 1 stays 1; an empty file allows only 0.
TEST_F(LogDir, ScrollIsClampedWhenNotFollowing) {
    InspectorState in = inspector_on(write("out.log", numbered_lines(1, 5)));
    in.follow = false;
    in.log_scroll = 40;
    load_log_tail(in, true);
    EXPECT_EQ(in.log_scroll, 4u);
    in.log_scroll = 1;
    load_log_tail(in, true);
    EXPECT_EQ(in.log_scroll, 1u);
    write("out.log", "");
    load_log_tail(in, true);
    EXPECT_TRUE(in.log_lines.empty());
    EXPECT_EQ(in.log_scroll, 0u);
}

// The job has 10 stdout lines and an empty stderr file. It opens in the Overview section with
// follow on, so the scroll starts at index 9.
TEST_F(LogDir, KeysInTheLogsSection) {
    FakeBackend b;
    std::string out = write("out.log", numbered_lines(1, 10));
    std::string err = write("err.log", "");
    b.details["7"] = Json{{"standard_output", out}, {"standard_error", err}, {"job_state", "PENDING"}};
    InspectorState in = new_inspector_state(false);
    inspector_open_job(in, "7", b);
    auto key = [&](KeyEvent k) { return inspector_handle_key(in, k); };

    // Outside the Logs section Up and Down change nothing.
    key(KeyEvent::key(KeyCode::Up));
    // Up is ignored in Overview: follow stays on and the scroll stays at the bottom.
    EXPECT_TRUE(in.follow);
    EXPECT_EQ(in.log_scroll, 9u);
    // One Tab goes from Overview to Logs, the first step of the cycle checked in the sections
    // test.
    key(KeyEvent::key(KeyCode::Tab));
    ASSERT_EQ(in.section, InspectorSection::Logs);

    // Down on the last line leaves the scroll at 9 and does not go past the end.
    key(KeyEvent::key(KeyCode::Down));  // at the last line
    EXPECT_EQ(in.log_scroll, 9u);
    // "k" works like Up: it turns follow off and moves from 9 to 8.
    key(KeyEvent::chr(U'k'));
    EXPECT_FALSE(in.follow);
    EXPECT_EQ(in.log_scroll, 8u);
    key(KeyEvent::chr(U'j'));
    EXPECT_EQ(in.log_scroll, 9u);
    EXPECT_FALSE(in.follow);  // Down leaves follow as it is
    // Up at index 0 stays at 0; the unsigned scroll does not wrap around.
    in.log_scroll = 0;
    key(KeyEvent::key(KeyCode::Up));
    EXPECT_EQ(in.log_scroll, 0u);
    // "f" turns follow on again, which puts the scroll back on the bottom line, 9.
    key(KeyEvent::chr(U'f'));
    EXPECT_TRUE(in.follow);
    EXPECT_EQ(in.log_scroll, 9u);

    // "e": the other stream, read even when empty.
    key(KeyEvent::chr(U'e'));
    EXPECT_TRUE(in.show_stderr);
    EXPECT_TRUE(in.log_lines.empty());
    EXPECT_EQ(in.log_scroll, 0u);
    // With no lines the bottom is index 0, so follow being on keeps the scroll at 0.
    key(KeyEvent::chr(U'f'));
    key(KeyEvent::chr(U'f'));
    EXPECT_TRUE(in.follow);
    EXPECT_EQ(in.log_scroll, 0u);
    // Pressing "e" again returns to stdout and reads its 10 lines again.
    key(KeyEvent::chr(U'e'));
    EXPECT_EQ(in.log_lines.size(), 10u);
}

// Tab goes round Overview, Logs, Metrics and back to Overview, and no Tab closes the inspector.
TEST(InspectorKeys, SectionsResubmitAndClose) {
    FakeBackend b;
    const Json detail = {{"name", "train"}, {"partition", "gpu"}, {"job_state", "RUNNING"}, {"time_limit", 90}};
    b.details["7"] = detail;
    InspectorState in = new_inspector_state(false);
    inspector_open_job(in, "7", b);
    for (auto expected : {InspectorSection::Logs, InspectorSection::Metrics, InspectorSection::Overview}) {
        EXPECT_FALSE(inspector_handle_key(in, KeyEvent::key(KeyCode::Tab)).close);
        EXPECT_EQ(in.section, expected);
    }
    auto r = inspector_handle_key(in, KeyEvent::chr(U's'));
    // The Resubmit effect carries the parameters built from the detail, the job id and the detail
    // itself.
    EXPECT_EQ(r.action, (Effect{effect::Resubmit{job_to_params(detail), "7", detail}}));
    EXPECT_FALSE(r.close);
    // "q" returns no action in this state.
    EXPECT_EQ(inspector_handle_key(in, KeyEvent::chr(U'q')).action, Effect{effect::None{}});
    // Emptying the fake backend makes the next detail lookup find nothing, and clearing
    // detail_calls lets the test count the calls made after this point.
    b.details.clear();
    b.detail_calls.clear();
    // "r" asks the app, which reloads the detail: the vanished one is dropped.
    EXPECT_EQ(inspector_handle_key(in, KeyEvent::chr(U'r')).action, Effect{effect::RefreshInspector{}});
    // "r" only hands back an effect; the backend is not called until the app runs
    // refresh_inspector.
    EXPECT_TRUE(b.detail_calls.empty());
    refresh_inspector(in, b);
    // A refresh asks the backend for the inspected job's detail exactly once.
    EXPECT_EQ(b.detail_calls, std::vector<std::string>{"7"});
    EXPECT_FALSE(in.detail);
    // Nothing says what the job ran: "s" says so instead of doing nothing.
    EXPECT_EQ(inspector_handle_key(in, KeyEvent::chr(U's')).action,
              Effect{effect::Status{"! Job 7 cannot be resubmitted: Slurm no longer holds its record"}});
    EXPECT_TRUE(inspector_handle_key(in, KeyEvent::key(KeyCode::Esc)).close);
}

// Opening a new job clears the old job's state but keeps gpu_enabled. The backend has no detail
// for "2", so the log shows the no-path message and log_size is 0.
TEST(InspectorOpen, ResetsEverythingButTheGpuFlag) {
    FakeBackend b;
    InspectorState in = new_inspector_state(true);
    in.inspected_id = "1";
    in.log_lines = {"x"};
    in.cpu_history = {1, 2};
    in.log_scroll = 4;
    in.log_size = 10;
    in.show_stderr = true;
    in.follow = false;
    in.section = InspectorSection::Metrics;
    inspector_open_job(in, "2", b);
    EXPECT_EQ(in.inspected_id, "2");
    EXPECT_TRUE(in.cpu_history.empty());
    EXPECT_EQ(in.log_lines, std::vector<std::string>{"No log file path available"});
    EXPECT_EQ(in.log_size, 0u);
    EXPECT_FALSE(in.show_stderr);
    EXPECT_TRUE(in.follow);
    EXPECT_EQ(in.section, InspectorSection::Overview);
    EXPECT_TRUE(in.gpu_enabled);
}

// With no inspected job, a refresh does not call the backend and leaves the log empty.
TEST(InspectorRefresh, NothingWithoutAJob) {
    FakeBackend b;
    InspectorState in = new_inspector_state(false);
    refresh_inspector(in, b);
    EXPECT_TRUE(b.detail_calls.empty());
    EXPECT_TRUE(in.log_lines.empty());
}

// The job started 100 s ago, so the run time of the real Slurm object moves with the clock.
TEST(InspectorSamples, LiveSamplesFromJobStats) {
    const int64_t started = static_cast<int64_t>(std::time(nullptr)) - 100;
    struct Case {
        const char* name;
        Json detail;
        JobStats stats;
        bool gpu_enabled;
        std::vector<double> gpu_values;
        // Worked figures: cpu 30 s of 60 s gives 50; mem 2048K is 2 MiB of 4096 MiB; with no
        // limit, 64000 MiB is assumed, so 64000M gives 100; a limit of 0 gives 0; 4M of 1 MiB and
        // 30 s of 10 s are both capped at 100; GPU values 20 and 40 average 30; the real object's
        // limit is 256 MiB × (8 CPUs / 2 nodes) = 1024 MiB, so 512M gives 50.
        double cpu, mem, gpu;
    };
    const std::vector<Case> cases = {
        {"worked example",
         {{"job_state", "RUNNING"}, {"run_time", 60}, {"minimum_memory_per_node", 4096}},
         {"00:00:30", "2048K", ""},
         false,
         {90},
         50,
         2048.0 / 1024 / 4096 * 100,
         0},
        {"no limit: 64000 MiB",
         {{"job_state", "RUNNING"}, {"run_time", 60}},
         {"00:01:00", "64000M", ""},
         false,
         {},
         100,
         100,
         0},
        {"limit 0",
         {{"job_state", "RUNNING"}, {"run_time", 60}, {"minimum_memory_per_node", 0}},
         {"00:00:30", "1G", ""},
         false,
         {},
         50,
         0,
         0},
        {"memory capped at 100",
         {{"job_state", "RUNNING"}, {"run_time", 10}, {"minimum_memory_per_node", 1}},
         {"00:00:30", "4M", ""},
         false,
         {},
         100,
         100,
         0},
        {"unreadable rss", {{"job_state", "RUNNING"}, {"run_time", 60}}, {"00:00:30", "", ""}, false, {}, 50, 0, 0},
        {"gpu mean on the first node",
         {{"job_state", "RUNNING"}, {"run_time", 60}, {"nodes", "gpu[03-04]"}},
         {"00:00:30", "1K", ""},
         true,
         {20, 40},
         50,
         1.0 / 1024 / 64000 * 100,
         30},
        {"gpu query without figures",
         {{"job_state", "RUNNING"}, {"run_time", 60}, {"nodes", "n1"}},
         {"00:00:30", "1K", ""},
         true,
         {},
         50,
         1.0 / 1024 / 64000 * 100,
         0},
        // Real Slurm: the state as an array, memory per CPU, run time from the start time.
        {"real job object",
         {{"job_state", {"RUNNING"}},
          {"start_time", {{"set", true}, {"infinite", false}, {"number", started}}},
          {"end_time", {{"set", true}, {"infinite", false}, {"number", started + 3600}}},
          {"memory_per_node", {{"set", false}, {"infinite", false}, {"number", 0}}},
          {"memory_per_cpu", {{"set", true}, {"infinite", false}, {"number", 256}}},
          {"cpus", {{"set", true}, {"infinite", false}, {"number", 8}}},
          {"node_count", {{"set", true}, {"infinite", false}, {"number", 2}}}},
         {"00:00:50", "512M", ""},
         false,
         {},
         50,
         50,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend b;
        b.details["7"] = c.detail;
        b.stats["7"] = c.stats;
        b.gpu = c.gpu_values;
        InspectorState in = new_inspector_state(c.gpu_enabled);
        inspector_open_job(in, "7", b);
        ASSERT_EQ(in.cpu_history.size(), 1u);
        // The tolerance also lets the real job's run time be 101 s instead of 100 s, which gives
        // about 49.5.
        EXPECT_NEAR(in.cpu_history[0], c.cpu, 1.5);  // the real job's run time moves with the clock
        EXPECT_NEAR(in.mem_history[0], c.mem, 1e-9);
        EXPECT_DOUBLE_EQ(in.gpu_history[0], c.gpu);
        if (c.gpu_enabled) {
            // GPU use is asked for once, on the first host: "gpu[03-04]" gives gpu03, and a plain
            // name like "n1" is used as it is.
            ASSERT_EQ(b.gpu_hosts.size(), 1u);
            EXPECT_EQ(b.gpu_hosts[0], c.name == std::string("gpu query without figures") ? "n1" : "gpu03");
        } else {
            // With GPUs disabled the backend is not asked for GPU use at all.
            EXPECT_TRUE(b.gpu_hosts.empty());
        }
    }
}

// A sample is taken only for a running job that has stats and a detail. A kelvane_metrics member
// that is not an object also stops sampling, even when stats exist.
TEST(InspectorSamples, NoSampleForOtherStatesOrMissingStats) {
    struct Case {
        const char* name;
        std::optional<Json> detail;
        bool stats;
    };
    const std::vector<Case> cases = {
        {"completing", Json{{"job_state", "COMPLETING"}}, true},
        {"pending", Json{{"job_state", "PENDING"}}, true},
        {"no stats", Json{{"job_state", "RUNNING"}}, false},
        {"no detail", std::nullopt, true},
        {"metrics not an object", Json{{"job_state", "RUNNING"}, {"kelvane_metrics", 3}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend b;
        // The detail and the stats are added only when the case asks for them, so a missing one
        // reaches the inspector as absent.
        if (c.detail) b.details["7"] = *c.detail;
        if (c.stats) b.stats["7"] = {"00:00:01", "1K", ""};
        InspectorState in = new_inspector_state(true);
        inspector_open_job(in, "7", b);
        EXPECT_TRUE(in.cpu_history.empty());
        EXPECT_TRUE(in.mem_history.empty());
        EXPECT_TRUE(in.gpu_history.empty());
    }
}

// sstat knows an array task only by its own job number, which the detail
// carries; an id "A_T" gives nothing there.
TEST(InspectorSamples, StatsAskedByTheDetailsOwnJobNumber) {
    // When the detail has a job_id, stats are asked for that number; an absent or empty one falls
    // back to the inspected id.
    struct Case {
        const char* name;
        std::string inspected;
        Json detail;
        std::string asked;
    };
    const std::vector<Case> cases = {
        {"array task", "55_2", {{"job_state", "RUNNING"}, {"job_id", 57}}, "57"},
        {"plain job", "7", {{"job_state", "RUNNING"}, {"job_id", 7}}, "7"},
        {"detail without a number", "55_2", {{"job_state", "RUNNING"}}, "55_2"},
        {"empty number", "55_2", {{"job_state", "RUNNING"}, {"job_id", ""}}, "55_2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend b;
        b.details[c.inspected] = c.detail;
        b.stats[c.asked] = {"00:00:01", "1K", ""};
        InspectorState in = new_inspector_state(false);
        inspector_open_job(in, c.inspected, b);
        // Exactly one stats call is made, with the expected id, and it yields one sample.
        EXPECT_EQ(b.stats_calls, std::vector<std::string>{c.asked});
        EXPECT_EQ(in.cpu_history.size(), 1u);
    }
}

TEST(InspectorSamples, HistoriesKeepTheLast60) {
    FakeBackend b;
    b.details["7"] = Json{{"job_state", "RUNNING"}, {"run_time", 100}};
    b.stats["7"] = {"00:00:01", "1K", ""};
    InspectorState in = new_inspector_state(false);
    inspector_open_job(in, "7", b);
    // The history is refilled with 0..59, which is exactly the limit before the next sample.
    in.cpu_history.clear();
    for (int i = 0; i < 60; ++i) in.cpu_history.push_back(i);
    // The refresh adds one sample, 1 s of 100 s, so 1 is appended and the oldest value, 0, is
    // dropped, which makes 1 the new front.
    refresh_inspector(in, b);
    ASSERT_EQ(in.cpu_history.size(), 60u);
    EXPECT_EQ(in.cpu_history.front(), 1);
    EXPECT_EQ(in.cpu_history.back(), 1);  // 1 s of 100 s
    // The memory history was not trimmed by hand, so it holds one sample from the open and one
    // from the refresh.
    EXPECT_EQ(in.mem_history.size(), 2u);
}

// A kelvane_metrics object replaces only the series it lists as arrays of numbers: the "x" is
// skipped, the gpu text is ignored, and the absent mem series is left as it was.
TEST(InspectorSamples, SimulatedSeriesReplaceHistoriesWhole) {
    FakeBackend b;
    b.details["7"] = Json{{"job_state", "RUNNING"},
                          {"kelvane_metrics", {{"cpu", Json::array({1, 2.5, "x"})}, {"gpu", "not a list"}}}};
    b.stats["7"] = {"00:00:01", "1K", ""};
    InspectorState in = new_inspector_state(false);
    inspector_open_job(in, "7", b);
    // The preset values show that histories not named by the metrics survive the refresh
    // unchanged.
    in.mem_history = {7};
    in.gpu_history = {8};
    refresh_inspector(in, b);
    EXPECT_EQ(in.cpu_history, (std::vector<double>{1.0, 2.5}));
    EXPECT_EQ(in.mem_history, std::vector<double>{7});
    EXPECT_EQ(in.gpu_history, std::vector<double>{8});
    // With simulated metrics present, sstat is never asked for stats.
    EXPECT_TRUE(b.stats_calls.empty());
}

TEST(InspectorDetail, MemoryAndRunTimeFallbacks) {
    // num builds a Slurm-style number object whose set flag can be turned off.
    auto num = [](double v, bool set = true) { return Json{{"set", set}, {"infinite", false}, {"number", v}}; };
    struct Case {
        const char* name;
        Json detail;
        std::optional<double> memory;
    };
    // Worked: 256 × (8 / 2) = 1024; 1 CPU over 4 nodes still counts as 1 CPU per node, which gives
    // 256; with no node_count, 100 × 3 = 300. A per-node value of 0 or unset falls through to the
    // per-CPU value.
    const std::vector<Case> cases = {
        {"minimum_memory_per_node first", {{"minimum_memory_per_node", 4096}, {"memory_per_node", 1}}, 4096},
        {"memory_per_node", {{"memory_per_node", num(2000)}}, 2000},
        {"plain number per node", {{"memory_per_node", 3000}}, 3000},
        {"per CPU times CPUs per node", {{"memory_per_cpu", num(256)}, {"cpus", num(8)}, {"node_count", num(2)}}, 1024},
        {"per CPU, at least one CPU", {{"memory_per_cpu", num(256)}, {"cpus", num(1)}, {"node_count", num(4)}}, 256},
        {"per node unset falls to per CPU", {{"memory_per_node", num(0, false)}, {"memory_per_cpu", num(100)}}, 100},
        {"per node 0 falls to per CPU", {{"memory_per_node", 0}, {"memory_per_cpu", 100}, {"cpus", 3}}, 300},
        {"unset per CPU is absent", {{"memory_per_cpu", num(512, false)}}, std::nullopt},
        {"nothing", Json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail_memory_mib(c.detail), c.memory);
    }

    // A fixed now makes every time case independent of the clock.
    const int64_t now = 1'800'000'000;
    struct TimeCase {
        const char* name;
        Json detail;
        std::optional<int64_t> secs;
    };
    // run_time wins when present. If end is after now the job is running, and start to now gives
    // 90; otherwise end minus start gives 400, and a negative result counts as 0. A zero, unset or
    // future start gives no value.
    const std::vector<TimeCase> times = {
        {"run_time first", {{"run_time", 3725}, {"start_time", now - 10}}, 3725},
        {"running: start to now", {{"start_time", num(now - 90)}, {"end_time", num(now + 3000)}}, 90},
        {"finished: start to end", {{"start_time", now - 500}, {"end_time", now - 100}}, 400},
        {"end before start counts 0", {{"start_time", now - 100}, {"end_time", now - 500}}, 0},
        {"not started", {{"start_time", 0}}, std::nullopt},
        {"start in the future", {{"start_time", now + 60}}, std::nullopt},
        {"unset start", {{"start_time", num(now - 5, false)}}, std::nullopt},
        {"nothing", Json::object(), std::nullopt},
    };
    for (const auto& c : times) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail_run_time_secs(c.detail, now), c.secs);
    }
}

TEST(InspectorDetail, DisplayTexts) {
    // with builds a state on job 7 with the given detail, so each display helper reads that
    // detail.
    auto with = [](Json detail) {
        InspectorState in = new_inspector_state(false);
        in.inspected_id = "7";
        in.detail = std::move(detail);
        return in;
    };
    struct Case {
        const char* name;
        Json value;
        bool minutes;
        std::string expected;
    };
    // The minutes flag scales the number before formatting: 90 minutes is 01:30:00, and 3725
    // seconds is 01:02:05. Hours are not folded into days, so 360000 s is 100:00:00. Fractions are
    // cut down, so 59.9 gives 59. Text that parses as a number is formatted, while other text is
    // shown unchanged.
    const std::vector<Case> durations = {
        {"90 minutes", 90, true, "01:30:00"},
        {"infinite", {{"set", true}, {"infinite", true}, {"number", 0}}, true, "UNLIMITED"},
        {"3725 seconds", 3725, false, "01:02:05"},
        {"100 hours", 360000, false, "100:00:00"},
        {"a colon text unchanged", "1-00:00:00", true, "1-00:00:00"},
        {"number object", {{"set", true}, {"infinite", false}, {"number", 30}}, true, "00:30:00"},
        {"fraction truncated", 59.9, false, "00:00:59"},
        {"numeric string", "120", false, "00:02:00"},
        {"other text", "soon", false, "soon"},
        {"null", nullptr, false, "N/A"},
    };
    for (const auto& c : durations) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail_duration_text(with(Json{{"t", c.value}}), "t", c.minutes), c.expected);
    }
    // A missing member and a detail that is not an object both give "N/A".
    EXPECT_EQ(detail_duration_text(with(Json::object()), "t", true), "N/A");
    EXPECT_EQ(detail_duration_text(with(Json::array()), "t", true), "N/A");

    struct MemCase {
        Json value;
        std::string expected;
    };
    // At least 1024 MiB shows as GiB with one decimal: 4096 gives 4.0 and 1536 gives 1.5. 1000
    // stays in MiB. Zero, negative and non-numeric values give "N/A".
    const std::vector<MemCase> memory = {{4096, "4.0 GiB"}, {1000, "1000 MiB"}, {1536, "1.5 GiB"},
                                         {0, "N/A"},        {-5, "N/A"},        {"abc", "N/A"}};
    for (const auto& c : memory) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(detail_memory_text(with(Json{{"minimum_memory_per_node", c.value}})), c.expected);
    }
    EXPECT_EQ(detail_memory_text(with(Json::object())), "N/A");

    InspectorState in = with(Json{{"name", ""}, {"state", "(null)"}, {"nodes", "n[1-2]"}});
    // Empty text and "(null)" count as missing, just like an absent member, so the given default
    // is returned.
    EXPECT_EQ(detail_text(in, "name", "N/A"), "N/A");
    EXPECT_EQ(detail_text(in, "state", "X"), "X");
    EXPECT_EQ(detail_text(in, "absent", "N/A"), "N/A");
    EXPECT_EQ(detail_nodes(in), "n[1-2]");
    // detail_nodes returns the nodes text unchanged, and an empty string when the detail is not an
    // object.
    EXPECT_EQ(detail_nodes(with(Json::array())), "");
}

}  // namespace
}  // namespace kelvane
