/*
 * Checks the History tab. new_history_state picks a look-back window from HISTORY_WINDOWS, and
 * history_handle_key turns keys into window steps, sort changes, highlight moves and Effects.
 * refresh_history queries job_history for the chosen window, and history_click maps clicks to
 * rows. Keys never query the backend: a window step returns a Refresh Effect, and only a refresh
 * that succeeds moves the window, so a failing query leaves the window and the rows in step. Shown
 * order comes from history_visible_rows as indices into the stored rows, and a separate reference
 * comparator checks it pair by pair.
 */
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "tabs/history/history.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {
namespace {

using testing::FakeBackend;
using testing::history_row;
using tui::KeyCode;
using tui::KeyEvent;

// Collects job ids in shown order through the indices history_visible_rows returns.
std::vector<std::string> shown_ids(const HistoryState& s) {
    std::vector<std::string> ids;
    for (size_t i : history_visible_rows(s)) ids.emplace_back(s.rows[i].job_id());
    return ids;
}

// The plain comparison the History order must agree with: each column's key
// worked out anew for every pair.
bool history_row_cmp(const HistoryState& state, bool ascending, size_t a, size_t b) {
    using namespace sortable_table;
    const HistoryRow &ra = state.rows[a], &rb = state.rows[b];
    const auto order = [&]() -> std::weak_ordering {
        // effective() gives the column the order uses. The default branch below takes Exit, which
        // matches the case where column 9 sorts by exit code.
        switch (state.sort.effective()) {
            case HistoryColumn::JobId: return job_id_key_order(job_id_key(ra.job_id()), job_id_key(rb.job_id()));
            // Names are lower-cased before the byte comparison, so "Beta" and "beta" tie.
            case HistoryColumn::Name: return bytes_order(text::to_lower(ra.job_name()), text::to_lower(rb.job_name()));
            case HistoryColumn::Partition: return bytes_order(ra.partition(), rb.partition());
            case HistoryColumn::State: return bytes_order(ra.state(), rb.state());
            // Elapsed compares as seconds, so "05:00" and "5:00" tie.
            case HistoryColumn::Elapsed: return float_order(duration_secs(ra.elapsed()), duration_secs(rb.elapsed()));
            default: return number_key_order(number_key(ra.exit_code()), number_key(rb.exit_code()));
        }
    };
    // Uses the same before rule as the display order: true only when a goes strictly before b in
    // the given direction.
    return before(order(), ascending);
}

// Window index 2, the 7-day window, with rows put in directly rather than fetched.
HistoryState with_rows(std::vector<HistoryRow> rows) {
    HistoryState s = new_history_state(2);
    s.rows = std::move(rows);
    return s;
}

TEST(HistoryState, StartsOnTheGivenWindowWithNothingHighlighted) {
    struct Case {
        size_t index;
        size_t want_index;
        uint32_t want_days;
    };
    // Index maps to days as 1, 3, 7, 14, 30. An index past the last, such as 9, is clamped to 4.
    const Case cases[] = {{0, 0, 1}, {1, 1, 3}, {2, 2, 7}, {3, 3, 14}, {4, 4, 30}, {9, 4, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        HistoryState s = new_history_state(c.index);
        EXPECT_EQ(s.window_index, c.want_index);
        EXPECT_EQ(s.window_days, c.want_days);
        EXPECT_FALSE(s.table.selected.has_value());
        EXPECT_EQ(s.table.offset, 0u);
        EXPECT_TRUE(s.rows.empty());
        EXPECT_TRUE(s.sort.ascending);
        EXPECT_EQ(int(s.sort.column), 0);
    }
}

TEST(HistoryKeys, WindowStepsQueryTheNewStartTime) {
    struct Case {
        const char* name;
        size_t start;
        KeyEvent key;
        size_t want_index;
        std::vector<std::string> want_since;  // one entry per job_history call
    };
    // Right and Left step the window by one within 0–4 and query "now-<days>days". At either end
    // the key asks for nothing and no query runs, while r asks again for the current window.
    const Case cases[] = {
        {"right from 7 days", 2, KeyEvent::key(KeyCode::Right), 3, {"now-14days"}},
        {"left from 7 days", 2, KeyEvent::key(KeyCode::Left), 1, {"now-3days"}},
        {"left on 1 day", 0, KeyEvent::key(KeyCode::Left), 0, {}},
        {"right on 30 days", 4, KeyEvent::key(KeyCode::Right), 4, {}},
        {"right to 30 days", 3, KeyEvent::key(KeyCode::Right), 4, {"now-30days"}},
        {"left to 1 day", 1, KeyEvent::key(KeyCode::Left), 0, {"now-1days"}},
        {"r reloads the same window", 1, KeyEvent::chr('r'), 1, {"now-3days"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.history = {history_row("1"), history_row("2")};
        HistoryState s = new_history_state(c.start);
        // The key asks for the rows; the app then runs the refresh.
        const Effect asked = history_handle_key(s, c.key);
        // An empty Effect means the key asked for nothing.
        EXPECT_EQ(asked, c.want_since.empty() ? Effect{} : Effect{effect::Refresh{}});
        EXPECT_TRUE(backend.history_calls.empty());
        if (asked == Effect{effect::Refresh{}}) refresh_history(s, backend);
        EXPECT_EQ(s.window_index, c.want_index);
        EXPECT_EQ(s.window_days, HISTORY_WINDOWS[c.want_index].days);
        ASSERT_EQ(backend.history_calls.size(), c.want_since.size());
        for (size_t i = 0; i < c.want_since.size(); ++i) {
            // The History query passes no user.
            EXPECT_EQ(backend.history_calls[i].user, std::nullopt);
            EXPECT_EQ(backend.history_calls[i].since, c.want_since[i]);
        }
        // When nothing was queried, the rows stay as new_history_state left them: empty.
        EXPECT_EQ(s.rows.size(), c.want_since.empty() ? 0u : 2u);
    }
}

TEST(HistoryRefresh, ReplacesRowsAndKeepsSelectionAndSort) {
    FakeBackend backend;
    HistoryState s = with_rows({history_row("1"), history_row("2"), history_row("3")});
    // Index 2 and offset 1 are kept even though the new answer has only one row.
    s.table.selected = 2;
    s.table.offset = 1;
    s.sort.column = HistoryColumn::Elapsed;
    s.sort.ascending = false;
    backend.history = {history_row("7")};
    refresh_history(s, backend);
    ASSERT_EQ(backend.history_calls.size(), 1u);
    // with_rows starts on index 2, so the query is for seven days.
    EXPECT_EQ(backend.history_calls[0].since, "now-7days");
    EXPECT_EQ(shown_ids(s), std::vector<std::string>{"7"});
    EXPECT_EQ(s.table.selected, 2u);
    EXPECT_EQ(s.table.offset, 1u);
    // Column 4 is Elapsed.
    EXPECT_EQ(int(s.sort.column), 4);
    EXPECT_FALSE(s.sort.ascending);
}

TEST(HistoryRefresh, AFailedQueryKeepsTheRows) {
    struct Case {
        const char* name;
        bool fails;
        std::vector<HistoryRow> answer;
        std::vector<std::string> want;
    };
    // A successful empty answer empties the table. Only a failure keeps the old two rows, and only
    // a failure leaves an error to take.
    const std::vector<Case> cases = {
        {"new rows", false, {history_row("7")}, {"7"}},
        {"empty answer", false, {}, {}},
        {"failed query", true, {}, {"1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.history = c.answer;
        if (c.fails) backend.failing_queries = {"job_history"};
        HistoryState s = with_rows({history_row("1"), history_row("2")});
        refresh_history(s, backend);
        EXPECT_EQ(shown_ids(s), c.want);
        EXPECT_EQ(backend.take_last_error().has_value(), c.fails);
    }
}

// The window line and the rows always agree: a window change whose query
// fails leaves the window, the rows and the highlight where they were,
// with the backend's message, and marks the rows stale.
TEST(HistoryKeys, AFailedWindowChangeLeavesTheWindowWhereItWas) {
    struct Case {
        const char* name;
        size_t start;
        KeyEvent key;
        bool fails;
        size_t want_index;
        std::vector<std::string> want_rows;
        bool want_stale;
    };
    const Case cases[] = {
        {"right that fails", 2, KeyEvent::key(KeyCode::Right), true, 2, {"1", "2"}, true},
        {"left that fails", 2, KeyEvent::key(KeyCode::Left), true, 2, {"1", "2"}, true},
        {"r that fails keeps the window", 1, KeyEvent::chr('r'), true, 1, {"1", "2"}, true},
        {"right that succeeds", 2, KeyEvent::key(KeyCode::Right), false, 3, {"9"}, false},
        {"left that succeeds", 2, KeyEvent::key(KeyCode::Left), false, 1, {"9"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        backend.history = {history_row("1"), history_row("2")};
        HistoryState s = new_history_state(c.start);
        // A first good read fills rows 1 and 2 and sets the read time before the key is pressed.
        refresh_history(s, backend);
        s.table.selected = 1;
        backend.history = {history_row("9")};
        if (c.fails) backend.failing_queries = {"job_history"};
        ASSERT_EQ(history_handle_key(s, c.key), Effect{effect::Refresh{}});
        // Asked for, not yet shown: the line still names the rows' window.
        EXPECT_EQ(s.window_index, c.start);
        refresh_history(s, backend);
        EXPECT_EQ(s.window_index, c.want_index);
        EXPECT_EQ(s.window_days, HISTORY_WINDOWS[c.want_index].days);
        EXPECT_EQ(shown_ids(s), c.want_rows);
        // The highlight index is kept even when the new answer has a single row.
        EXPECT_EQ(s.table.selected, 1u);
        // A failure sets last_failed. read_at stays set from the first refresh either way.
        EXPECT_EQ(s.freshness.last_failed, c.want_stale);
        EXPECT_TRUE(s.freshness.read_at.has_value());
        EXPECT_EQ(backend.take_last_error().has_value(), c.fails);
        // A later success clears the mark.
        backend.failing_queries.clear();
        refresh_history(s, backend);
        EXPECT_FALSE(s.freshness.last_failed);
    }
}

// The display order is kept between frames; another order or new rows of
// the same number give a new one.
TEST(HistoryOrder, ShownOrderFollowsSortAndRefresh) {
    FakeBackend backend;
    backend.history = {history_row("3"), history_row("1"), history_row("2")};
    HistoryState s = new_history_state(2);
    refresh_history(s, backend);
    // Ids show in ascending order from the start, though the rows were fetched as 3, 1, 2.
    EXPECT_EQ(shown_ids(s), (std::vector<std::string>{"1", "2", "3"}));
    s.sort.ascending = false;
    // Changing the direction field directly, without a key, changes the order.
    EXPECT_EQ(shown_ids(s), (std::vector<std::string>{"3", "2", "1"}));
    backend.history = {history_row("9"), history_row("4"), history_row("6")};
    refresh_history(s, backend);
    // Three new rows, the same count as before, still get their own order.
    EXPECT_EQ(shown_ids(s), (std::vector<std::string>{"9", "6", "4"}));
}

TEST(HistoryOrder, ColumnsSortAsSlurmValues) {
    struct Case {
        const char* name;
        std::vector<HistoryRow> rows;
        // Index into the history columns: 0 job id, 1 name, 2 partition, 3 state, 4 elapsed, 5
        // exit. Any value above 5 sorts as Exit.
        uint8_t column;
        bool ascending;
        // Expected ids in shown order. For elapsed, "00:05" ties "00:00:05" and "05:00" ties
        // "5:00" and is larger; empty counts as 0 s, and "1-00:00:00" is above "23:59:59". Exit
        // codes compare by the number before the colon, so "0:9", "0:15" and "0:0" tie ahead of
        // "1:0". Codes without a number go by bytes: "" then "-" then "2:0".
        std::vector<std::string> want;
    };
    // Ids compare as numbers, then by array task, with a bracketed pending range after every task
    // of its array. Text after the leading number is ignored, so "100+1" and "100+0" tie and keep
    // fetch order both ways. Names ignore case, but a lower-cased É still sorts after every ASCII
    // letter by its bytes, so "ÉCOLE" comes last.
    const Case cases[] = {
        {"ids as numbers", {history_row("100"), history_row("99"), history_row("9")}, 0, true, {"9", "99", "100"}},
        {"array tasks by array, then task, the pending remainder last",
         {history_row("100_2"), history_row("100_[3-9%2]"), history_row("100_10"), history_row("100_1"),
          history_row("99_5")},
         0,
         true,
         {"99_5", "100_1", "100_2", "100_10", "100_[3-9%2]"}},
        {"array tasks descending",
         {history_row("100_2"), history_row("100_[3-9%2]"), history_row("100_10"), history_row("100_1"),
          history_row("99_5")},
         0,
         false,
         {"100_[3-9%2]", "100_10", "100_2", "100_1", "99_5"}},
        {"rows already in order, as Slurm lists them",
         {history_row("9"), history_row("100_1"), history_row("100_[2-3]"), history_row("101")},
         0,
         true,
         {"9", "100_1", "100_[2-3]", "101"}},
        {"the same descending",
         {history_row("9"), history_row("100_1"), history_row("100_[2-3]"), history_row("101")},
         0,
         false,
         {"101", "100_[2-3]", "100_1", "9"}},
        {"in order but for the last row",
         {history_row("9"), history_row("10"), history_row("11"), history_row("5")},
         0,
         true,
         {"5", "9", "10", "11"}},
        {"other text after the number is equal, fetch order kept",
         {history_row("100+1"), history_row("100+0"), history_row("99")},
         0,
         true,
         {"99", "100+1", "100+0"}},
        {"equal when descending too",
         {history_row("100+1"), history_row("100+0"), history_row("99")},
         0,
         false,
         {"100+1", "100+0", "99"}},
        {"id without digits compares as bytes",
         {history_row("b"), history_row("5"), history_row("a")},
         0,
         true,
         {"5", "a", "b"}},
        {"names ignore case",
         {history_row("1", "beta"), history_row("2", "Alpha"), history_row("3", "ÉCOLE"), history_row("4", "zeta")},
         1,
         true,
         {"2", "1", "4", "3"}},
        {"names with non-ASCII capitals lower-cased",
         {history_row("1", "Éz"), history_row("2", "éa")},
         1,
         true,
         {"2", "1"}},
        {"partition as bytes",
         {history_row("1", "j", "", "", "", "gpu"), history_row("2", "j", "", "", "", "Gpu"),
          history_row("3", "j", "", "", "", "batch")},
         2,
         true,
         {"2", "3", "1"}},
        {"state as bytes",
         {history_row("1", "j", "", "", "FAILED"), history_row("2", "j", "", "", "CANCELLED"),
          history_row("3", "j", "", "", "COMPLETED")},
         3,
         true,
         {"2", "3", "1"}},
        {"a day after 23:59:59, empty is 0 s",
         {history_row("1", "j", "1-00:00:00"), history_row("2", "j", "23:59:59"), history_row("3", "j", ""),
          history_row("4", "j", "00:00:01")},
         4,
         true,
         {"3", "4", "2", "1"}},
        {"elapsed descending keeps fetch order of equals",
         {history_row("1", "j", "00:05"), history_row("2", "j", "05:00"), history_row("3", "j", "00:00:05"),
          history_row("4", "j", "5:00")},
         4,
         false,
         {"2", "4", "1", "3"}},
        {"exit codes by the number before the colon",
         {history_row("1", "j", "", "1:0"), history_row("2", "j", "", "0:9"), history_row("3", "j", "", "0:15"),
          history_row("4", "j", "", "0:0")},
         5,
         true,
         {"2", "3", "4", "1"}},
        {"exit code without a number compares as bytes",
         {history_row("1", "j", "", ""), history_row("2", "j", "", "2:0"), history_row("3", "j", "", "-")},
         5,
         true,
         {"1", "3", "2"}},
        {"column above 5 acts as Exit",
         {history_row("1", "j", "", "3:0"), history_row("2", "j", "", "1:0")},
         9,
         true,
         {"2", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryState s = with_rows(c.rows);
        s.sort.column = HistoryColumn(c.column);
        s.sort.ascending = c.ascending;
        EXPECT_EQ(shown_ids(s), c.want);
    }
}

TEST(HistoryOrder, RowCmpAgreesWithTheDisplayOrder) {
    // The display order works the Name and Elapsed keys out once per row;
    // the comparator must give the same answers.
    HistoryState s = with_rows(
        {history_row("1", "Beta", "1-00:00:00"), history_row("2", "alpha", "00:10"), history_row("3", "beta", "")});
    struct Case {
        uint8_t column;
        bool ascending;
        size_t a, b;
        bool want;
    };
    // Row 0 is "Beta" with a day, row 1 is "alpha" with "00:10", and row 2 is "beta" with no
    // elapsed. By name ascending, alpha goes before Beta, while Beta and beta tie and neither goes
    // first. By elapsed, 2 goes before 1 and 1 before 0; descending, 0 goes before 2.
    const Case cases[] = {
        {1, true, 1, 0, true}, {1, true, 0, 2, false}, {1, true, 2, 0, false},  {1, false, 0, 1, true},
        {4, true, 2, 1, true}, {4, true, 1, 0, true},  {4, false, 1, 0, false}, {4, false, 0, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + (c.ascending ? "+ " : "- ") + std::to_string(c.a) + "," +
                     std::to_string(c.b));
        s.sort.column = HistoryColumn(c.column);
        s.sort.ascending = c.ascending;
        // The direction is passed separately and always equals the state's.
        EXPECT_EQ(history_row_cmp(s, c.ascending, c.a, c.b), c.want);
        // No row of the display order sorts before the one shown above it.
        const auto& order = history_visible_rows(s);
        for (size_t i = 1; i < order.size(); ++i) EXPECT_FALSE(history_row_cmp(s, c.ascending, order[i], order[i - 1]));
    }
}

TEST(HistoryKeys, SortKeysCycleAndFlip) {
    FakeBackend backend;
    HistoryState s = new_history_state(2);
    std::vector<int> columns;
    // Six presses of s walk the column through 1 to 5 and back to 0, leaving the direction
    // ascending.
    for (int i = 0; i < 6; ++i) {
        history_handle_key(s, KeyEvent::chr('s'));
        columns.push_back(int(s.sort.column));
    }
    EXPECT_EQ(columns, (std::vector<int>{1, 2, 3, 4, 5, 0}));
    EXPECT_TRUE(s.sort.ascending);

    struct Case {
        const char* name;
        KeyEvent key;
    };
    // Each way of pressing S flips the direction and leaves the column; a second press restores
    // ascending.
    const Case flips[] = {
        {"s with Shift", KeyEvent::chr('s', tui::KMOD_SHIFT)},
        {"S as terminals send it", KeyEvent::chr('S', tui::KMOD_SHIFT)},
        {"S without the flag", KeyEvent::chr('S')},
    };
    for (const auto& c : flips) {
        SCOPED_TRACE(c.name);
        HistoryState f = new_history_state(2);
        f.sort.column = HistoryColumn::State;
        history_handle_key(f, c.key);
        EXPECT_FALSE(f.sort.ascending);
        EXPECT_EQ(int(f.sort.column), 3);
        history_handle_key(f, c.key);
        EXPECT_TRUE(f.sort.ascending);
    }
    EXPECT_TRUE(backend.history_calls.empty());
}

TEST(HistoryMoves, KeysAndWheelMoveTheHighlight) {
    struct Case {
        const char* name;
        size_t rows;
        std::optional<size_t> before;
        KeyEvent key;
        std::optional<size_t> after;
    };
    const auto down = KeyEvent::key(KeyCode::Down);
    const auto up = KeyEvent::key(KeyCode::Up);
    // Down clamps a stale highlight past the rows to the last row. On an empty table Down leaves
    // no highlight while Up sets 0, and every move returns an empty Effect.
    const Case cases[] = {
        {"down from nothing takes the first row", 3, std::nullopt, down, 0},
        {"j from nothing takes the first row", 3, std::nullopt, KeyEvent::chr('j'), 0},
        {"down steps", 3, 0, down, 1},
        {"down stops at the last row", 3, 2, down, 2},
        {"down past a stale index clamps", 3, 7, down, 2},
        {"down on an empty table does nothing", 0, std::nullopt, down, std::nullopt},
        {"up from nothing takes 0", 3, std::nullopt, up, 0},
        {"k steps back", 3, 2, KeyEvent::chr('k'), 1},
        {"up stays at 0", 3, 0, up, 0},
        {"up on an empty table sets 0", 0, std::nullopt, up, 0},
        {"other keys do nothing", 3, 1, KeyEvent::chr('x'), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        HistoryState s = with_rows(std::vector<HistoryRow>(c.rows, history_row("1")));
        s.table.selected = c.before;
        EXPECT_EQ(history_handle_key(s, c.key), Effect{});
        EXPECT_EQ(s.table.selected, c.after);
        EXPECT_TRUE(backend.history_calls.empty());
    }
}

TEST(HistoryClick, RowsBelowTheHeaderPickTheRowAtTheOffset) {
    struct Case {
        const char* name;
        size_t rows;
        size_t offset;
        uint16_t row;
        std::optional<size_t> want;
    };
    // Row 0 is the window line and row 1 the header. Table row r picks offset + r − 2, so offset 5
    // and row 3 give 6. An index past the rows, like 3 of three, picks nothing, and no click
    // changes the window.
    const Case cases[] = {
        {"window line does nothing", 10, 0, 0, std::nullopt},       {"header does nothing", 10, 0, 1, std::nullopt},
        {"first table row is the offset row", 10, 0, 2, 0},         {"scrolled table", 10, 5, 3, 6},
        {"below the last row does nothing", 3, 0, 5, std::nullopt}, {"empty table", 0, 0, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryState s = with_rows(std::vector<HistoryRow>(c.rows, history_row("1")));
        s.table.offset = c.offset;
        const size_t window = s.window_index;
        history_click(s, tui::Rect(0, 0, 100, 24), c.row);
        EXPECT_EQ(s.table.selected, c.want);
        EXPECT_EQ(s.window_index, window);
    }
}

TEST(HistoryEnter, AsksForTheHighlightedDisplayRowInTheInspector) {
    struct Case {
        const char* name;
        std::optional<size_t> selected;
        std::optional<std::string> want_job;
    };
    const Case cases[] = {
        // Rows 10, 30, 20 sorted descending show 30, 20, 10: the third is 10,
        // while the third fetched row is 20.
        {"third display row", 2, "10"},
        {"first display row", 0, "30"},
        {"nothing highlighted", std::nullopt, std::nullopt},
        {"index past the rows", 3, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        HistoryState s = with_rows({history_row("10"), history_row("30"), history_row("20")});
        s.sort.ascending = false;
        s.table.selected = c.selected;
        const HistoryState before = s;
        const Effect asked = history_handle_key(s, KeyEvent::key(KeyCode::Enter));
        // Enter asks for the highlighted display row's job id as an Inspect Effect, and with no
        // highlight or an index past the rows it asks for nothing. In every case job_detail is not
        // called, and the rows and highlight do not change.
        if (c.want_job) EXPECT_EQ(asked, Effect{effect::Inspect{*c.want_job}});
        else EXPECT_EQ(asked, Effect{});
        EXPECT_TRUE(backend.detail_calls.empty());
        EXPECT_EQ(s.rows, before.rows);
        EXPECT_EQ(s.table.selected, before.table.selected);
    }
}

}  // namespace
}  // namespace kelvane
