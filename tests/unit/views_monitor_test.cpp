// The Jobs tab's behaviour: order, search, moves, marks, keys, clicks and
// refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "tabs/monitor/monitor.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {
namespace {

using testing::FakeBackend;
using testing::job;
using tui::KeyCode;
using tui::KeyEvent;

// Pointers into s.job_list, in display order, so a test can check that the very Job objects are
// shown and not just equal ids. They stay valid only while job_list is left unchanged.
std::vector<const Job*> visible_jobs(const MonitorState& s) {
    std::vector<const Job*> out;
    for (size_t i : visible_job_indices(s)) out.push_back(&s.job_list[i]);
    return out;
}

// The ids of the shown rows, top to bottom.
std::vector<std::string> visible_ids(const MonitorState& s) {
    std::vector<std::string> ids;
    for (const Job* j : visible_jobs(s)) ids.push_back(j->job_id);
    return ids;
}

// Needs only operator<; two values are equal when neither is less. For example, three_way(2, 5) is
// -1 and three_way(5, 5) is 0.
template <class T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The plain comparison the table's order must agree with: each column's
// key worked out anew for every pair.
bool job_row_cmp(JobColumn column, bool ascending, const Job& a, const Job& b) {
    // c stays 0 for a column the switch does not name, so such pairs compare equal.
    int c = 0;
    switch (column) {
        case JobColumn::Id: {
            // Both ids must give an order for the numeric comparison; if either does not, the raw
            // strings are compared as bytes, which puts "10" before "abc".
            auto oa = job_id_order(a.job_id), ob = job_id_order(b.job_id);
            c = oa && ob ? three_way(*oa, *ob) : three_way(a.job_id, b.job_id);
            break;
        }
        // Lower-casing first makes "Alpha" and "alpha" tie, so they keep fetch order.
        case JobColumn::Name: c = three_way(text::to_lower(a.name), text::to_lower(b.name)); break;
        case JobColumn::Partition: c = three_way(a.partition, b.partition); break;
        case JobColumn::State: c = three_way(a.state, b.state); break;
        // Compares seconds, not text, so "1-00:00:00" sorts after "23:59:59" even though its first
        // byte is smaller.
        case JobColumn::Time: c = three_way(duration_secs(a.elapsed), duration_secs(b.elapsed)); break;
        default: break;
    }
    // Descending tests c > 0 rather than negating the ascending result, so a tie (c == 0) is false
    // both ways and std::stable_sort keeps the fetch order.
    return ascending ? c < 0 : c > 0;
}

// Installs the list directly, without refresh_jobs, so no backend is called and freshness is not
// touched.
MonitorState with_jobs(std::vector<Job> jobs) {
    MonitorState s = new_monitor_state();
    s.job_list = std::move(jobs);
    return s;
}

// The keys never reach the backend (the app does what they ask); the
// backend stays in the helpers so a test can check it was not called.
Effect press(MonitorState& s, const FakeBackend&, KeyEvent k) { return monitor_handle_key(s, k); }
// Wraps a character, plus optional modifiers, as a character key event.
Effect press(MonitorState& s, const FakeBackend&, char32_t c, uint8_t mods = tui::KMOD_NONE) {
    return monitor_handle_key(s, KeyEvent::chr(c, mods));
}

// The starting state has no highlight, no scroll, no inspector, no search and GPU off. It sorts by
// column 0 ascending.
TEST(MonitorState, StartsEmptyOnIdAscending) {
    MonitorState s = new_monitor_state();
    EXPECT_FALSE(s.table.selected);
    EXPECT_EQ(s.table.offset, 0u);
    EXPECT_TRUE(s.job_list.empty());
    EXPECT_FALSE(s.job_inspector);
    EXPECT_FALSE(s.search_active);
    EXPECT_FALSE(s.gpu_enabled);
    EXPECT_TRUE(s.sort.ascending);
    EXPECT_EQ(int(s.sort.column), 0);
}

// Each case sets the column as a raw number, so a value past the named columns can be tried too. A
// tie, such as "00:01:00" and "1:00" in the descending time case, must keep the fetched order: 2,
// 1, 3.
TEST(MonitorSort, OrdersByColumnAndKeepsFetchOrderForTies) {
    struct Case {
        const char* name;
        std::vector<Job> jobs;
        uint8_t column;
        bool ascending;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"ids as numbers", {job("10", "a"), job("9", "b"), job("100", "c")}, 0, true, {"9", "10", "100"}},
        {"array tasks by array, then task, the pending remainder last",
         {job("10_[3-20%2]", "a"), job("10_2", "b"), job("9", "c"), job("10_10", "d"), job("10", "e")},
         0,
         true,
         {"9", "10", "10_2", "10_10", "10_[3-20%2]"}},
        {"array tasks descending",
         {job("10_[3-20%2]", "a"), job("10_2", "b"), job("9", "c"), job("10_10", "d"), job("10", "e")},
         0,
         false,
         {"10_[3-20%2]", "10_10", "10_2", "10", "9"}},
        {"other text after the number is equal, fetch order kept",
         {job("10+1", "a"), job("10+0", "b"), job("9", "c")},
         0,
         true,
         {"9", "10+1", "10+0"}},
        {"equal ids keep fetch order descending",
         {job("123+4", "a"), job("123+10", "b"), job("5", "c")},
         0,
         false,
         {"123+4", "123+10", "5"}},
        {"id without digits compared as bytes",
         {job("abc", "a"), job("10", "b"), job("9", "c")},
         0,
         true,
         {"9", "10", "abc"}},
        {"name ignores case", {job("1", "beta"), job("2", "Alpha"), job("3", "alpha")}, 1, true, {"2", "3", "1"}},
        {"partition as bytes",
         {job("1", "a", "long"), job("2", "a", "Zeta"), job("3", "a", "debug")},
         2,
         true,
         {"2", "3", "1"}},
        {"state descending",
         {job("1", "a", "p", "PENDING"), job("2", "a", "p", "RUNNING"), job("3", "a", "p", "FAILED")},
         3,
         false,
         {"2", "1", "3"}},
        {"a day after 23:59:59, empty first",
         {job("1", "a", "p", "R", "1-00:00:00"), job("2", "a", "p", "R", "23:59:59"), job("3", "a", "p", "R", "")},
         4,
         true,
         {"3", "2", "1"}},
        {"equal times descending keep fetch order",
         {job("1", "a", "p", "R", "00:01:00"), job("2", "a", "p", "R", "00:05:00"), job("3", "a", "p", "R", "1:00")},
         4,
         false,
         {"2", "1", "3"}},
        // One rule for a column past the last, as the header mark reads it.
        {"a column past the last sorts as the last",
         {job("1", "a", "p", "R", "00:05:00"), job("2", "b", "p", "R", "00:01:00")},
         9,
         true,
         {"2", "1"}},
    };
    // SCOPED_TRACE names the failing case in each assertion message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorState s = with_jobs(c.jobs);
        // A raw value such as 9 names no column; the last case expects it to sort by time, so job
        // 2 (one minute) comes before job 1 (five minutes).
        s.sort.column = JobColumn(c.column);
        s.sort.ascending = c.ascending;
        EXPECT_EQ(visible_ids(s), c.expected);
    }
}

// The table sorts with precomputed keys; it must give the order that the
// comparator of two jobs gives.
TEST(MonitorSort, TableOrderAgreesWithJobRowCmp) {
    // The awkward inputs include a leading blank, a leading zero, ids with more digits than fit in
    // 64 bits, and an empty id. There are also accented and Greek names in both cases, and
    // malformed elapsed texts such as "garbage", "1:2:3:4" and ":00:00".
    const std::vector<Job> jobs = {
        job("12", "Zed", "long", "PENDING", ""),
        job("3_1", "alpha", "debug", "RUNNING", "1-02:00:00"),
        job("3", "ALPHA", "debug", "COMPLETED", "5:00"),
        job("x7", "émile", "gpu", "RUNNING", "00:00:05"),
        job("100", "beta", "long", "FAILED", "00:05:00"),
        job("3_2", "Émile", "gpu", "RUNNING", "garbage"),
        job("3_[4-9%2]", "zed", "debug", "PENDING", ""),
        job("3_10", "Zed", "debug", "RUNNING", "00:00:01"),
        job("3_99999999999999999999", "x", "debug", "RUNNING", "00:00:01"),
        job("", "", "", "", "2-00:00:00"),
        job(" 12", "zed", "Long", "running", "100:00:00"),
        job("007", "ΣΊΣΥΦΟΣ", "gpu", "RUNNING", "00:00:05.5"),
        job("99999999999999999999", "σίσυφος", "gpu", "RUNNING", "1-2-3:00:00"),
        job("18446744073709551615", "b", "gpu", "RUNNING", "0-00:00:01"),
        job("4", "c", "gpu", "RUNNING", "1:2:3:4"),
        job("5", "d", "gpu", "RUNNING", "0123456789:00:00"),
        job("6", "e", "gpu", "RUNNING", ":00:00"),
    };
    // Every column in both directions. The expected order comes from a stable sort of job_list
    // with job_row_cmp, starting from fetch order.
    for (uint8_t column = 0; column < SortOrder<JobColumn>::COUNT; ++column) {
        for (bool asc : {true, false}) {
            SCOPED_TRACE(std::to_string(column) + (asc ? " asc" : " desc"));
            MonitorState s = with_jobs(jobs);
            s.sort.column = JobColumn(column);
            s.sort.ascending = asc;
            std::vector<const Job*> expected;
            // These point into the same s.job_list that visible_jobs points into, so EXPECT_EQ
            // compares object identity.
            for (const Job& j : s.job_list) expected.push_back(&j);
            std::stable_sort(expected.begin(), expected.end(),
                             [&](const Job* a, const Job* b) { return job_row_cmp(JobColumn(column), asc, *a, *b); });
            EXPECT_EQ(visible_jobs(s), expected);
        }
    }
}

// The shown rows are kept between frames; a new search, order or job list
// gives new ones.
TEST(MonitorSort, ShownRowsFollowSearchOrderAndRefresh) {
    FakeBackend b;
    b.jobs = {job("3", "gamma"), job("1", "alpha"), job("2", "beta")};
    MonitorState s = new_monitor_state();
    // The first refresh sorts by id ascending.
    refresh_jobs(s, b);
    EXPECT_EQ(visible_ids(s), (std::vector<std::string>{"1", "2", "3"}));
    s.sort.ascending = false;
    EXPECT_EQ(visible_ids(s), (std::vector<std::string>{"3", "2", "1"}));
    s.search_query = "a";
    // alpha, beta and gamma all contain "a", so the filter keeps every row.
    EXPECT_EQ(visible_ids(s), (std::vector<std::string>{"3", "2", "1"}));
    s.search_query = "ph";
    // Only "alpha" contains "ph".
    EXPECT_EQ(visible_ids(s), (std::vector<std::string>{"1"}));
    s.search_query.clear();
    // Ascending is still false from above, so the names run gamma, beta, alpha.
    s.sort.column = JobColumn::Name;
    EXPECT_EQ(visible_ids(s), (std::vector<std::string>{"3", "2", "1"}));
    // As many jobs as before: the list may take the same storage.
    b.jobs = {job("7", "zeta"), job("8", "eta"), job("9", "theta")};
    refresh_jobs(s, b);
    // Name descending over the new texts gives zeta (7), theta (9), eta (8). Keys kept from the
    // old names would give a different order.
    EXPECT_EQ(visible_ids(s), (std::vector<std::string>{"7", "9", "8"}));
}

TEST(MonitorSort, EqualStaysEqualInBothDirections) {
    // The names match, the ids tie because the text after the number does not count, and
    // partition, state and elapsed come from the same defaults. So every column ties, and the
    // fetched order must hold in both directions.
    const Job a = job("10+1", "x"), b = job("10+2", "x");
    for (uint8_t column = 0; column < SortOrder<JobColumn>::COUNT; ++column) {
        for (bool asc : {true, false}) {
            SCOPED_TRACE(std::to_string(column) + (asc ? " asc" : " desc"));
            MonitorState s = with_jobs({a, b});
            s.sort.column = JobColumn(column);
            s.sort.ascending = asc;
            EXPECT_EQ(visible_ids(s), (std::vector<std::string>{"10+1", "10+2"}));
        }
    }
}

// Each query is matched without regard to case against id, name, state and partition. "02" finds
// only "202", and "n m" finds nothing because "Train-Model" has a hyphen where the query has a
// blank.
TEST(MonitorSearch, MatchesNameIdStateOrPartition) {
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    MonitorState s = with_jobs({job("101", "Train-Model", "gpu", "RUNNING"), job("202", "prep", "debug", "PENDING"),
                                job("303", "ÉTUDE", "long", "COMPLETED")});
    const std::vector<Case> cases = {
        {"RuN", {"101"}},                 // through the state, any case
        {"model", {"101"}},               // name
        {"02", {"202"}},                  // id
        {"lon", {"303"}},                 // partition
        {"étude", {"303"}},               // Unicode lower-casing
        {"in-m", {"101"}},  {"n m", {}},  // the blank counts like any other character
        {"nothing", {}},    {"", {"101", "202", "303"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        s.search_query = c.query;
        EXPECT_EQ(visible_ids(s), c.expected);
    }
}

TEST(MonitorSearch, TypingBackspaceEnterAndEsc) {
    FakeBackend b;
    MonitorState s = with_jobs({job("1", "alpha"), job("2", "beta")});
    press(s, b, U'/');
    ASSERT_TRUE(s.search_active);
    // Each typed character is taken into the query and asks the app for nothing.
    for (char32_t c : {U'q', U'2', U'é', U'j'}) EXPECT_EQ(press(s, b, c), Effect{effect::None{}});
    EXPECT_EQ(s.search_query, "q2éj");
    // Up and Down do not move while typing.
    press(s, b, KeyEvent::key(KeyCode::Down));
    EXPECT_FALSE(s.table.selected);
    // The first Backspace removes 'j'; the second removes the whole of 'é', not just one byte of
    // it.
    press(s, b, KeyEvent::key(KeyCode::Backspace));
    press(s, b, KeyEvent::key(KeyCode::Backspace));
    EXPECT_EQ(s.search_query, "q2");  // the two-byte "é" went whole
    press(s, b, KeyEvent::key(KeyCode::Backspace));
    press(s, b, KeyEvent::key(KeyCode::Backspace));
    // The last Backspace meets an empty query and changes nothing; search stays open.
    press(s, b, KeyEvent::key(KeyCode::Backspace));
    EXPECT_EQ(s.search_query, "");
    EXPECT_TRUE(s.search_active);
    EXPECT_EQ(visible_ids(s).size(), 2u);
    for (char32_t c : {U'b', U'E'}) press(s, b, c);
    press(s, b, KeyEvent::key(KeyCode::Enter));
    EXPECT_FALSE(s.search_active);
    // "bE" matches only "beta", case ignored. Enter ends typing but keeps the filter.
    EXPECT_EQ(visible_ids(s), std::vector<std::string>{"2"});
    press(s, b, U'/');
    EXPECT_EQ(s.search_query, "bE");  // typing resumes after the kept text
    press(s, b, KeyEvent::key(KeyCode::Esc));
    EXPECT_FALSE(s.search_active);
    // Esc drops both the typing and the query.
    EXPECT_EQ(s.search_query, "");
}

// Down goes through select_next_job and Up through sortable_table::move_up. The cases show that
// Down from no highlight lands on the second row, while Up lands on the first. An index past the
// end is pulled back to the last row, and Up with no rows still sets 0.
TEST(MonitorMoves, DownAndUpFromEachStart) {
    struct Case {
        const char* name;
        size_t rows;
        std::optional<size_t> start;
        bool down;
        std::optional<size_t> expected;
    };
    const std::vector<Case> cases = {
        {"down from nothing highlights the second row", 3, std::nullopt, true, 1},
        {"down from nothing with one row", 1, std::nullopt, true, 0},
        {"down with no rows does nothing", 0, std::nullopt, true, std::nullopt},
        {"down at the last row stays", 3, 2, true, 2},
        {"down pulls an index beyond the end back", 3, 7, true, 2},
        {"up from nothing highlights the first row", 3, std::nullopt, false, 0},
        {"up with no rows sets 0", 0, std::nullopt, false, 0},
        {"up at 0 stays", 3, 0, false, 0},
        {"up moves one", 3, 2, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Job> jobs;
        // Ids run "1" to "n"; every job has the same name.
        for (size_t i = 0; i < c.rows; ++i) jobs.push_back(job(std::to_string(i + 1), "j"));
        MonitorState s = with_jobs(jobs);
        s.table.selected = c.start;
        if (c.down) select_next_job(s);
        else sortable_table::move_up(s.table);
        EXPECT_EQ(s.table.selected, c.expected);
    }
}

// 'j' and Down each move one row down; 'k' and Up each move one row up.
TEST(MonitorMoves, KeysJKAndArrows) {
    FakeBackend b;
    MonitorState s = with_jobs({job("1", "a"), job("2", "b"), job("3", "c")});
    press(s, b, U'j');
    EXPECT_EQ(s.table.selected, 1u);
    press(s, b, KeyEvent::key(KeyCode::Down));
    EXPECT_EQ(s.table.selected, 2u);
    press(s, b, U'k');
    EXPECT_EQ(s.table.selected, 1u);
    press(s, b, KeyEvent::key(KeyCode::Up));
    EXPECT_EQ(s.table.selected, 0u);
}

// A click row counts from the top of the area. The header takes row 0, or row 1 when the search
// line sits above it. The chosen index is the scroll offset plus the rows below the header: with
// offset 2, row 1 picks index 2. With four jobs, row 5 would be index 4 and picks nothing.
TEST(MonitorClick, RowsBelowTheHeaderHighlight) {
    struct Case {
        const char* name;
        bool search_line;
        size_t offset;
        uint16_t row;
        std::optional<size_t> expected;
    };
    const std::vector<Case> cases = {
        {"header does nothing", false, 0, 0, std::nullopt},
        {"first job row", false, 0, 1, 0},
        {"first job row with a scroll offset", false, 2, 1, 2},
        {"header under the search line does nothing", true, 0, 1, std::nullopt},
        {"first row under the search line", true, 0, 2, 0},
        {"beyond the last row does nothing", false, 0, 5, std::nullopt},
        {"last row", false, 0, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorState s = with_jobs({job("1", "a"), job("2", "a"), job("3", "a"), job("4", "a")});
        if (c.search_line) s.search_active = true;  // an empty query still matches every job
        s.table.offset = c.offset;
        monitor_click(s, tui::Rect(0, 0, 100, 24), c.row);
        EXPECT_EQ(s.table.selected, c.expected);
    }
}

// Row 2 would pick the second job if the inspector were closed.
TEST(MonitorClick, IgnoredWhileTheInspectorIsOpen) {
    MonitorState s = with_jobs({job("1", "a"), job("2", "a")});
    s.job_inspector = new_inspector_state(false);
    monitor_click(s, tui::Rect(0, 0, 100, 24), 2);
    EXPECT_FALSE(s.table.selected);
}

// Space marks the highlighted job. The action key then targets every mark, even marks on rows the
// search hides.
TEST(MonitorMarks, TargetsMarksIncludingHiddenOnes) {
    FakeBackend b;
    MonitorState s = with_jobs({job("1", "alpha"), job("2", "beta"), job("3", "gamma")});
    s.table.selected = 0;
    press(s, b, U' ');
    s.table.selected = 1;
    press(s, b, U' ');
    s.search_query = "gamma";  // hides both marked jobs; highlight 1 is now beyond the rows
    auto action = press(s, b, U'h');
    ASSERT_TRUE(std::holds_alternative<effect::Hold>(action));
    // Order is not fixed, so ids are compared as a set; the size check catches duplicates.
    auto ids = std::get<effect::Hold>(action).job_ids;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(ids.size(), 2u);
}

TEST(MonitorMarks, SpaceTogglesAndEscClearsMarksBeforeSearch) {
    FakeBackend b;
    MonitorState s = with_jobs({job("1", "alpha"), job("2", "beta")});
    // With no highlight there is nothing to mark.
    press(s, b, U' ');  // nothing highlighted: no mark
    EXPECT_TRUE(s.selected_ids.empty());
    s.table.selected = 0;
    press(s, b, U' ');
    EXPECT_EQ(s.selected_ids, std::unordered_set<std::string>{"1"});
    press(s, b, U' ');
    EXPECT_TRUE(s.selected_ids.empty());
    // Re-marking "1" gives the next Esc marks to clear.
    press(s, b, U' ');
    s.search_query = "a";
    // The first Esc clears only the marks; the second clears the query.
    press(s, b, KeyEvent::key(KeyCode::Esc));
    EXPECT_TRUE(s.selected_ids.empty());
    EXPECT_EQ(s.search_query, "a");
    press(s, b, KeyEvent::key(KeyCode::Esc));
    EXPECT_EQ(s.search_query, "");
}

TEST(MonitorKeys, ActionsOnTheHighlightedJob) {
    using namespace effect;
    struct Case {
        const char* name;
        std::optional<size_t> highlighted;
        char32_t key;
        Effect expected;
    };
    // Highlight 1 is job "2". A highlight past the rows, or no highlight, sends no action. Refresh
    // works with no job, and an unbound key asks for nothing.
    const std::vector<Case> cases = {
        {"hold", 1, U'h', Hold{{"2"}}},
        {"release", 0, U'u', Release{{"1"}}},
        {"cancel", 1, U'x', Cancel{{"2"}}},
        {"cancel with nothing highlighted", std::nullopt, U'x', None{}},
        {"hold with the highlight beyond the rows", 5, U'h', None{}},
        {"refresh needs no job", std::nullopt, U'r', Refresh{}},
        {"unbound key", 0, U'z', None{}},
    };
    FakeBackend b;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh state, so marks never carry over between cases.
        MonitorState s = with_jobs({job("1", "a"), job("2", "b")});
        s.table.selected = c.highlighted;
        EXPECT_EQ(press(s, b, c.key), c.expected);
    }
}

TEST(MonitorKeys, SortColumnAndDirection) {
    FakeBackend b;
    MonitorState s = new_monitor_state();
    // 's' steps through columns 1 to 4, then wraps to 0.
    for (uint8_t expected : {1, 2, 3, 4, 0}) {
        press(s, b, U's');
        EXPECT_EQ(int(s.sort.column), expected);
    }
    EXPECT_TRUE(s.sort.ascending);
    // Shift+s, 'S' alone and 'S' with Shift each flip the direction once and leave the column
    // alone.
    press(s, b, U's', tui::KMOD_SHIFT);
    EXPECT_FALSE(s.sort.ascending);
    press(s, b, U'S');  // what terminals send for Shift+s
    EXPECT_TRUE(s.sort.ascending);
    press(s, b, U'S', tui::KMOD_SHIFT);
    EXPECT_FALSE(s.sort.ascending);
    EXPECT_EQ(int(s.sort.column), 0);
}

TEST(MonitorInspector, EnterOpensAndKeysGoToTheInspector) {
    FakeBackend b;
    b.details["2"] = Json{{"name", "beta"}, {"job_state", "PENDING"}};
    MonitorState s = with_jobs({job("1", "a"), job("2", "b")});
    s.gpu_enabled = true;
    // With no highlight, Enter returns a default Effect and opens nothing.
    EXPECT_EQ(press(s, b, KeyEvent::key(KeyCode::Enter)), Effect{});  // nothing highlighted
    EXPECT_FALSE(s.job_inspector);
    s.table.selected = 1;
    // Enter and "i" ask the app to open it; the key itself reads nothing.
    EXPECT_EQ(press(s, b, KeyEvent::key(KeyCode::Enter)), Effect{effect::Inspect{"2"}});
    EXPECT_EQ(press(s, b, U'i'), Effect{effect::Inspect{"2"}});
    EXPECT_FALSE(s.job_inspector);
    EXPECT_TRUE(b.detail_calls.empty());
    // Opening is what reads the job. The GPU flag comes from the caller, not from the state.
    open_inspector(s, b, "2", s.gpu_enabled);
    ASSERT_TRUE(s.job_inspector);
    EXPECT_EQ(s.job_inspector->inspected_id, "2");
    EXPECT_TRUE(s.job_inspector->gpu_enabled);
    // Jobs-tab keys do nothing while it is open.
    EXPECT_EQ(press(s, b, U'x'), Effect{effect::None{}});
    press(s, b, U'/');
    EXPECT_FALSE(s.search_active);
    press(s, b, KeyEvent::key(KeyCode::Tab));
    // Tab moves the inspector to its Logs section.
    EXPECT_EQ(s.job_inspector->section, InspectorSection::Logs);
    press(s, b, KeyEvent::key(KeyCode::Esc));
    EXPECT_FALSE(s.job_inspector);
    // Closing keeps the highlight where it was.
    EXPECT_EQ(s.table.selected, 1u);
}

TEST(MonitorInspector, OpeningReplacesTheOpenOne) {
    FakeBackend b;
    MonitorState s = with_jobs({job("1", "a")});
    open_inspector(s, b, "1", false);
    s.job_inspector->section = InspectorSection::Metrics;
    // The new inspector starts on Overview with the new GPU flag. Its id need not be in the job
    // list.
    open_inspector(s, b, "77", true);
    ASSERT_TRUE(s.job_inspector);
    EXPECT_EQ(s.job_inspector->inspected_id, "77");
    EXPECT_EQ(s.job_inspector->section, InspectorSection::Overview);
    EXPECT_TRUE(s.job_inspector->gpu_enabled);
}

// Mark "3" is dropped because job 3 left the list, but the highlight index stays at 2. The open
// inspector on "3" is re-read once, and list_jobs has been called twice.
TEST(MonitorRefresh, PrunesMarksKeepsHighlightAndRefreshesInspector) {
    FakeBackend b;
    b.jobs = {job("1", "a"), job("2", "b"), job("3", "c")};
    MonitorState s = new_monitor_state();
    refresh_jobs(s, b);
    s.selected_ids = {"1", "3"};
    s.table.selected = 2;
    open_inspector(s, b, "3", false);
    // Clearing the log keeps the opening read apart from the refresh's read.
    b.detail_calls.clear();
    b.jobs = {job("1", "a"), job("2", "b")};
    refresh_jobs(s, b);
    EXPECT_EQ(s.selected_ids, std::unordered_set<std::string>{"1"});
    EXPECT_EQ(s.table.selected, 2u);  // left as it is; the next draw pulls it back
    EXPECT_EQ(b.detail_calls, std::vector<std::string>{"3"});
    EXPECT_EQ(b.call_count("list_jobs"), 2);
}

// A failed query keeps the rows and the marks of the last good one; an
// empty answer empties both.
TEST(MonitorRefresh, AFailedQueryKeepsTheRowsAndMarks) {
    // With the new list, mark "1" goes and mark "3" stays. An empty answer empties the rows and
    // the marks. A failed query keeps the old rows and marks and leaves an error to take.
    struct Case {
        const char* name;
        bool fails;
        std::vector<Job> answer;
        std::vector<std::string> want;  // shown, by id descending
        std::unordered_set<std::string> marks;
    };
    const std::vector<Case> cases = {
        {"new list", false, {job("3", "c"), job("4", "d")}, {"4", "3"}, {"3"}},
        {"empty answer", false, {}, {}, {}},
        {"failed query", true, {}, {"3", "2", "1"}, {"1", "3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend b;
        b.jobs = {job("1", "a"), job("2", "b"), job("3", "c")};
        MonitorState s = new_monitor_state();
        refresh_jobs(s, b);
        s.selected_ids = {"1", "3"};
        s.sort.ascending = false;
        ASSERT_EQ(visible_ids(s), (std::vector<std::string>{"3", "2", "1"}));
        open_inspector(s, b, "3", false);
        b.detail_calls.clear();
        b.jobs = c.answer;
        // This makes list_jobs fail on the next refresh.
        if (c.fails) b.failing_queries = {"list_jobs"};
        refresh_jobs(s, b);
        EXPECT_EQ(visible_ids(s), c.want);
        EXPECT_EQ(s.selected_ids, c.marks);
        EXPECT_EQ(b.detail_calls, std::vector<std::string>{"3"});  // the inspector follows either way
        EXPECT_EQ(b.take_last_error().has_value(), c.fails);
    }
}

// A new list of the same length must not be searched or sorted with the
// keys of the previous one.
TEST(MonitorRefresh, NewListOfTheSameSizeIsSearchedByItsOwnTexts) {
    // "fold" contains "old" but "new" does not, so the filter must use the new names. Sorting by
    // name ascending then gives fold (2), new (1).
    FakeBackend b;
    b.jobs = {job("1", "old"), job("2", "older")};
    MonitorState s = new_monitor_state();
    refresh_jobs(s, b);
    s.search_query = "old";
    ASSERT_EQ(visible_ids(s).size(), 2u);
    b.jobs = {job("1", "new"), job("2", "fold")};
    refresh_jobs(s, b);
    EXPECT_EQ(visible_ids(s), std::vector<std::string>{"2"});
    s.search_query.clear();
    s.sort.column = JobColumn::Name;
    EXPECT_EQ(visible_ids(s), (std::vector<std::string>{"2", "1"}));
}

// The highlight is an index into the shown rows. Index 0 is "9" ascending, because ids compare as
// numbers, and "10" descending. Index 2 is past both rows, so it names no job; with no marks
// either, there are no targets.
TEST(MonitorSelection, SelectedJobIdFollowsTheVisibleRows) {
    MonitorState s = with_jobs({job("10", "b"), job("9", "a")});
    EXPECT_FALSE(selected_job_id(s));
    s.table.selected = 0;
    EXPECT_EQ(selected_job_id(s), "9");
    s.sort.ascending = false;
    EXPECT_EQ(selected_job_id(s), "10");
    s.table.selected = 2;
    EXPECT_FALSE(selected_job_id(s));
    EXPECT_TRUE(target_job_ids(s).empty());
}

// The highlight and the marks name jobs: across a refresh they stay on
// their jobs wherever the rows went, however the table is sorted or
// filtered, and an action then reaches the job the user chose.
TEST(MonitorRefresh, HighlightAndMarksFollowTheirJobsById) {
    using Ids = std::vector<std::string>;
    using Marks = std::unordered_set<std::string>;
    // Names are "n" plus the id, so a search for "n" matches every job by name.
    auto jobs_of = [](const Ids& ids) {
        std::vector<Job> jobs;
        for (const std::string& id : ids) jobs.push_back(job(id, "n" + id));
        return jobs;
    };
    struct Case {
        const char* name;
        Ids before;
        std::string highlighted;  // before the refresh
        Marks marks;
        Ids after;
        std::optional<std::string> want_highlighted;
        Marks want_marks;
        bool descending = false;
        std::string search = "";
    };
    // A remainder keeps its mark and highlight when tasks leave it, because "1_[8-40%4]" becomes
    // "1_[9-40%4]". A mark is dropped when no remainder of that array is left, never moved to
    // another array. When a highlighted job is gone, the highlight keeps its index: "2" at index 1
    // becomes "3".
    const std::vector<Case> cases = {
        {"a task starts above the highlight",
         {"1_[8-40%4]", "2_[6-20]"},
         "2_[6-20]",
         {},
         {"1_8", "1_[9-40%4]", "2_[6-20]"},
         "2_[6-20]",
         {}},
        {"a marked remainder's mark follows its shrinking set",
         {"1_[8-40%4]", "2_[6-20]"},
         "2_[6-20]",
         {"1_[8-40%4]"},
         {"1_8", "1_9", "1_[10-40%4]", "2_[6-20]"},
         "2_[6-20]",
         {"1_[10-40%4]"}},
        {"the highlighted remainder is followed too",
         {"5_[1-10]", "6"},
         "5_[1-10]",
         {},
         {"5_1", "5_[2-10]", "6"},
         "5_[2-10]",
         {}},
        {"rows above go away", {"1", "2", "3"}, "3", {"1", "3"}, {"2", "3"}, "3", {"3"}},
        {"a gone job leaves the highlight at its position", {"1", "2", "3"}, "2", {"2"}, {"1", "3"}, "3", {}},
        {"a fully started remainder drops its mark, not onto another array",
         {"1_[2-3]", "2_[1-3]"},
         "2_[1-3]",
         {"1_[2-3]"},
         {"1_2", "1_3", "2_[1-3]"},
         "2_[1-3]",
         {}},
        {"descending order", {"1", "2", "3"}, "2", {"1", "2"}, {"1", "2", "3", "4", "5"}, "2", {"1", "2"}, true},
        {"a search hides rows", {"10", "11", "20"}, "20", {}, {"9", "10", "11", "19", "20"}, "20", {}, false, "n"},
        {"inside a search the remainder is followed",
         {"7_[1-9:2]", "8"},
         "7_[1-9:2]",
         {"7_[1-9:2]"},
         {"7_1", "7_[3-9:2]", "8"},
         "7_[3-9:2]",
         {"7_[3-9:2]"},
         false,
         "7_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend b;
        b.jobs = jobs_of(c.before);
        MonitorState s = new_monitor_state();
        s.sort.ascending = !c.descending;
        s.search_query = c.search;
        refresh_jobs(s, b);
        // The rows as shown before the refresh, under the case's order and search.
        const auto& rows = visible_jobs(s);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->job_id == c.highlighted) s.table.selected = i;
        ASSERT_EQ(selected_job_id(s), c.highlighted);
        s.selected_ids = c.marks;
        b.jobs = jobs_of(c.after);
        refresh_jobs(s, b);
        EXPECT_EQ(selected_job_id(s), c.want_highlighted);
        EXPECT_EQ(s.selected_ids, c.want_marks);
        // "h" holds the marks, or else the job under the highlight.
        Ids want_target =
            c.want_marks.empty() ? Ids{*c.want_highlighted} : Ids(c.want_marks.begin(), c.want_marks.end());
        Ids target = target_job_ids(s);
        std::sort(target.begin(), target.end());
        std::sort(want_target.begin(), want_target.end());
        EXPECT_EQ(target, want_target);
        // The Hold action carries exactly what target_job_ids returns, in the same order.
        EXPECT_EQ(press(s, b, U'h'), Effect(effect::Hold{target_job_ids(s)}));
    }
}

// "A_T" also finds the pending remainder of array A while task T waits in it.
TEST(MonitorSearch, ArrayTaskFindsThePendingRemainderHoldingIt) {
    // Sets show the forms tried: odd steps (":2"), a throttle ("%2") that still covers 1 to 5, and
    // a list "1,4,7-9". "82_5" is not a substring of any id, so only the array lookup can find it.
    // 4 is in the list, so " 10_4 " shows that surrounding blanks do not stop the lookup.
    MonitorState s =
        with_jobs({job("82_[1-199:2]", "odd"), job("82_2", "even"), job("9_[1-5%2]", "thr"), job("10_[1,4,7-9]", "lst"),
                   job("182_[5-7]", "other"), job("7_[0-18446744073709551615:1,5-25:2]", "past")});
    struct Case {
        std::string query;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"82_5", {"82_[1-199:2]"}},
        {"82_199", {"82_[1-199:2]"}},
        {"82_200", {}},
        {"82_2", {"82_2"}},  // a task of its own, not in the odd set
        {"9_3", {"9_[1-5%2]"}},
        {"10_8", {"10_[1,4,7-9]"}},
        {"10_5", {}},
        {" 10_4 ", {"10_[1,4,7-9]"}},
        {"82_", {"82_2", "82_[1-199:2]", "182_[5-7]"}},
        {"2_6", {}},  // array 2 is not array 82 or 182
        {"7_5", {}},  // past Slurm's task numbers, the set names no task
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        s.search_query = c.query;
        EXPECT_EQ(visible_ids(s), c.want);
    }
}

// A failed refresh keeps the rows, marked stale with the time of the last
// good read, until a refresh succeeds.
TEST(MonitorRefresh, AFailedQueryMarksTheRowsStaleUntilOneSucceeds) {
    // A failure before any good read sets last_failed and leaves read_at empty.
    FakeBackend b;
    b.jobs = {job("1", "a")};
    MonitorState s = new_monitor_state();
    b.failing_queries = {"list_jobs"};
    refresh_jobs(s, b);
    EXPECT_TRUE(s.freshness.last_failed);
    EXPECT_FALSE(s.freshness.read_at);
    b.failing_queries.clear();
    // Success records the read time and clears the failed flag.
    refresh_jobs(s, b);
    ASSERT_TRUE(s.freshness.read_at);
    EXPECT_FALSE(s.freshness.last_failed);
    const std::time_t read = *s.freshness.read_at;
    b.failing_queries = {"list_jobs"};
    // With the backend's list emptied, a row still shown must come from the kept state.
    b.jobs.clear();
    refresh_jobs(s, b);
    EXPECT_EQ(visible_ids(s), std::vector<std::string>{"1"});
    EXPECT_TRUE(s.freshness.last_failed);
    // The stale rows keep the time of the last good read.
    EXPECT_EQ(s.freshness.read_at, read);
}

}  // namespace
}  // namespace kelvane
