#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slurm_api/history_row.h"

namespace kelvane {
namespace {

using Texts = std::vector<std::string>;

HistoryRow::Fields views(const Texts& t) { return {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]}; }

Texts texts_of(const HistoryRow& row) {
    Texts out;
    for (std::string_view f : row.fields()) out.emplace_back(f);
    return out;
}

// Rows whose texts take 1-, 2- and 4-byte offsets, on both sides of each
// width's limit, read back as they were given, whether built alone or among
// others in a shared block.
TEST(HistoryRow, TextsComeBackAsGiven) {
    struct Case {
        const char* name;
        Texts texts;
    };
    const std::string a254(254, 'a');
    const std::vector<Case> cases = {
        {"all empty", {"", "", "", "", "", "", "", ""}},
        {"a usual job", {"1234", "train", "gpu", "COMPLETED", "01:02:03", "00:59.1", "2048K", "0:0"}},
        {"empty first and last", {"", "n", "p", "", "", "", "7M", ""}},
        {"bytes of every kind",
         {std::string("a\0b", 3), "\xc3\xa9\xe2\x82\xac", "\x1b[2J", "|", "\n", " ", "\xff", "x"}},
        {"255 bytes: one-byte offsets", {a254, "b", "", "", "", "", "", ""}},
        {"256 bytes: two-byte offsets", {a254, "b", "", "", "", "", "", "c"}},
        {"65535 bytes", {std::string(65534, 'x'), "", "", "", "", "", "", "y"}},
        {"65536 bytes: four-byte offsets", {std::string(65535, 'x'), "", "", "", "", "", "y", "z"}},
        {"larger than a shared block", {std::string(200000, 'n'), "j", "", "", "", "", "", ""}},
    };
    HistoryRowArena arena;
    std::vector<HistoryRow> shared;
    for (const auto& c : cases) shared.push_back(arena.make(views(c.texts)));
    arena.reset();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const HistoryRow alone(views(cases[i].texts));
        EXPECT_EQ(texts_of(alone), cases[i].texts);
        EXPECT_EQ(texts_of(shared[i]), cases[i].texts);
        EXPECT_EQ(alone, shared[i]);
        EXPECT_EQ(HistoryRow(alone), shared[i]);
    }
}

// Rows share their blocks: copies outlive the arena, the rows they were
// copied from and the other rows of their block, and a setter gives one row
// new texts without touching those it shares a block with.
TEST(HistoryRow, CopiesOutliveWhatTheyWereMadeWith) {
    std::vector<HistoryRow> kept;
    {
        HistoryRowArena arena;
        std::vector<HistoryRow> made;
        for (int i = 0; i < 5000; ++i) {  // many blocks
            const std::string id = std::to_string(i);
            made.push_back(arena.make({id, "name-" + id, "p", "COMPLETED", "00:01", "", id + "K", "0:0"}));
        }
        for (size_t i = 0; i < made.size(); i += 997) kept.push_back(made[i]);
        HistoryRow moved = std::move(made[1]);
        kept.push_back(moved);
    }
    const std::vector<std::string> ids = {"0", "997", "1994", "2991", "3988", "4985", "1"};
    ASSERT_EQ(kept.size(), ids.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].job_id(), ids[i]);
        EXPECT_EQ(kept[i].job_name(), "name-" + ids[i]);
        EXPECT_EQ(kept[i].max_rss(), ids[i] + "K");
    }

    HistoryRow copy = kept[0];
    copy.set_max_rss("9G");
    copy.set_total_cpu(copy.job_name());  // a text of the row itself
    EXPECT_EQ(copy, (HistoryRow{"0", "name-0", "p", "COMPLETED", "00:01", "name-0", "9G", "0:0"}));
    EXPECT_EQ(kept[0], (HistoryRow{"0", "name-0", "p", "COMPLETED", "00:01", "", "0K", "0:0"}));
    const HistoryRow& same = copy;
    copy = same;  // a row assigned to itself keeps its texts
    EXPECT_EQ(copy.max_rss(), "9G");
}

}  // namespace
}  // namespace kelvane
