#include <gtest/gtest.h>

#include <random>

#include "slurm_api/job_steps.h"
#include "slurm_api/parsers.h"
#include "text/text.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

HistoryRow row(std::string_view id, std::string_view total_cpu, std::string_view max_rss) {
    return HistoryRow{id, "n", "", "", "", total_cpu, max_rss, ""};
}

// Only the fields the folding touches are compared; the others stay as the
// job row had them.
struct Folded {
    std::string job_id, total_cpu, max_rss;
    friend bool operator==(const Folded&, const Folded&) = default;
};

std::vector<Folded> fold(std::vector<HistoryRow> rows) {
    std::vector<Folded> out;
    for (const auto& r : merge_job_steps(std::move(rows)))
        out.push_back({std::string(r.job_id()), std::string(r.total_cpu()), std::string(r.max_rss())});
    return out;
}

TEST(MergeJobSteps, FoldsStepsIntoTheirJobs) {
    struct Case {
        const char* name;
        std::vector<HistoryRow> rows;
        std::vector<Folded> want;
    };
    const std::vector<Case> cases = {
        {"largest figure compared in KiB across K, M and G",
         {row("7", "", ""), row("7.batch", "", "900K"), row("7.extern", "", "2M"), row("7.0", "", "1G")},
         {{"7", "", "1G"}}},
        {"a smaller step figure does not replace the job's",
         {row("7", "", "3M"), row("7.batch", "", "2048K")},
         {{"7", "", "3M"}}},
        {"an unreadable job figure is replaced by a readable step one",
         {row("7", "", "n/a"), row("7.batch", "", "5K")},
         {{"7", "", "5K"}}},
        {"a figure that reads as NaN counts as absent",
         {row("7", "", ""), row("7.0", "", "nanK"), row("7.1", "", "5K"), row("8", "", "nan"), row("8.0", "", "1K")},
         {{"7", "", "5K"}, {"8", "", "1K"}}},
        {"an unreadable step figure is ignored", {row("7", "", "4K"), row("7.batch", "", "lots")}, {{"7", "", "4K"}}},
        {"equal figures keep the job's text", {row("7", "", "1024K"), row("7.batch", "", "1M")}, {{"7", "", "1024K"}}},
        {"blank CPU time takes the first non-blank step's",
         {row("7", "  ", ""), row("7.batch", " ", ""), row("7.0", "00:01.5", ""), row("7.1", "00:09", "")},
         {{"7", "00:01.5", ""}}},
        {"a job's own CPU time is kept", {row("7", "00:02", ""), row("7.batch", "00:05", "")}, {{"7", "00:02", ""}}},
        {"a step without its job vanishes", {row("8.batch", "00:01", "5K"), row("9", "", "")}, {{"9", "", ""}}},
        {"array tasks fold by their own id, order of jobs kept",
         {row("10_2", "", ""), row("10_1", "", ""), row("10_1.batch", "", "7K"), row("10_2.batch", "", "9K"),
          row("10_[1-3%2]", "", "")},
         {{"10_2", "", "9K"}, {"10_1", "", "7K"}, {"10_[1-3%2]", "", ""}}},
        {"with two jobs of one id the later one gets the steps",
         {row("5", "", ""), row("5", "", ""), row("5.batch", "00:03", "1K")},
         {{"5", "", ""}, {"5", "00:03", "1K"}}},
        {"steps before their job still fold",
         {row("6.batch", "00:04", "2K"), row("6", "", "")},
         {{"6", "00:04", "2K"}}},
        {"no rows", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fold(c.rows), c.want);
    }
}

TEST(MergeJobSteps, OtherFieldsComeFromTheJobRow) {
    HistoryRow job{"3", "memshort", "debug", "COMPLETED", "00:00:09", "00:00.831", "", "0:0"};
    HistoryRow step{"3.batch", "batch", "", "FAILED", "00:00:10", "00:00.900", "211328K", "1:0"};
    auto rows = merge_job_steps({job, step});
    ASSERT_EQ(rows.size(), 1u);
    HistoryRow want = job;
    want.set_max_rss("211328K");
    EXPECT_EQ(rows[0], want);
}

// What the runner would hand over of the answer: its text, invalid UTF-8
// replaced.
std::string as_handed(std::string_view text) { return text::lossy_utf8(text); }

// The answer read in pieces, cut after each of `cuts` bytes, as the runner
// hands it over while it comes in: each piece begins after the bytes the
// reader let go.
std::vector<HistoryRow> read_in_pieces(HistoryReader& reader, std::string_view text, const std::vector<size_t>& cuts) {
    reader.start();
    size_t gone = 0;
    for (size_t cut : cuts) {
        reader.take(text.substr(gone, std::min(cut, text.size()) - gone), false);
        gone += reader.release();
    }
    reader.take(text.substr(gone), true);
    EXPECT_EQ(reader.found_valid_utf8(), text::is_valid_utf8(text));
    auto rows = reader.finish(text.substr(gone));
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<HistoryRow>{});
}

// The accounting text read in one pass (steps folded into the row just
// before them when Slurm's order allows) gives the rows of parsing and then
// folding.
TEST(HistoryFromSacct, SameAsParsingThenFolding) {
    std::vector<std::string> texts = {testing_util::read_fixture("slurm22/sacct-history.out"),
                                      testing_util::read_fixture("slurm24/sacct-history-7days.out"), "", "\n\n"};
    const char* const ids[] = {"5", "6", "10_1", "10_2", "7"};
    const char* const suffixes[] = {"", "", ".batch", ".extern", ".0", "."};
    const char* const cpus[] = {"", " ", "00:01", "00:00.5"};
    const char* const rss[] = {"", "5K", "2M", " 1G ", "n/a", "900K"};
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        for (int line = int(rng() % 12); line > 0; --line) {
            text += std::string(ids[rng() % 5]) + suffixes[rng() % 6] + "|name|p|COMPLETED|00:00:01|" +
                    cpus[rng() % 4] + "|" + rss[rng() % 6] + "|0:0";
            if (rng() % 8 == 0) text += "|extra";
            if (rng() % 8 == 0) text += "\r";
            if (rng() % 10) text += "\n";
        }
        texts.push_back(text);
    }
    HistoryReader reader;
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto want = merge_job_steps(parse_history_rows(as_handed(text)));
        EXPECT_EQ(history_from_sacct(text), want);
        const size_t first = rng() % (text.size() + 1);
        EXPECT_EQ(read_in_pieces(reader, text, {first, first + rng() % (text.size() + 1 - first)}), want);
    }
}

// Answers where the one-pass reading could part from parsing every line and
// then folding: each read whole, and in pieces cut at every byte.
TEST(HistoryReader, TrickyAnswersGiveTheRowsOfParsingThenFolding) {
    struct Case {
        const char* name;
        std::string text;
        size_t jobs;
    };
    const std::vector<Case> cases = {
        {"steps before their job", "6.batch|batch||COMPLETED|00:01|00:04|2K|0:0\n6|n|p|COMPLETED|00:01|||0:0\n", 1},
        {"a job with too few fields, then its step",
         "7|n|p\n7.batch|batch||COMPLETED|00:01|00:02|5K|0:0\n8|m|p|FAILED|00:02|||1:0\n", 1},
        {"seven fields, one short of a row, then its step",
         "7|n|p|COMPLETED|00:01||0:0\n7.batch|batch||COMPLETED|00:01|00:02|5K|0:0\n8|m|p|FAILED|00:02|||1:0\n", 1},
        {"blank fields", "9||||||| \n9.batch|||||||\n", 1},
        {"a name with | that sacct printed as it is",
         "8|my|job|p|COMPLETED|00:01|00:02|5K|0:0\n8.batch|batch||COMPLETED|00:01|00:02|9K|0:0\n", 1},
        {"invalid UTF-8 and a control character",
         "9|\xff\xfe\x1b[2J|p|COMPLETED|00:01|\xc3||0:0\n9.0|s||COMPLETED|00:01|00:03|\xe2\x82|0:0\n", 1},
        {"CRLF line ends", "1|n|p|COMPLETED|00:01|||0:0\r\n1.batch|batch||COMPLETED|00:01|00:02|5K|0:0\r\n", 1},
        {"a CR inside and at the end of a last field",
         "1|n|p|COMPLETED|00:01|||0:\r0\r\n2|n|p|COMPLETED|00:01|||0:0|x\r\n", 2},
        {"no newline after the last line", "3|n|p|RUNNING|00:01|||0:0\n3.batch|b||RUNNING|00:01|00:00|7K|0:0", 1},
        {"one job id twice, its steps between them",
         "5|a|p|COMPLETED|00:01|||0:0\n5.batch|b||COMPLETED|00:01|00:02|1K|0:0\n5|b|p|COMPLETED|00:01|||0:0\n", 2},
        {"array tasks and their pending rest share a number",
         "10_1|arr|p|RUNNING|00:01|||0:0\n10_1.batch|b||RUNNING|00:01||3K|0:0\n10_[2-3%1]|arr|p|PENDING|00:00|||0:0\n",
         2},
        {"ids without a number", "abc|n|p|COMPLETED|00:01|||0:0\nabc.0|s||COMPLETED|00:01|00:01|2M|0:0\n", 1},
        {"white space around fields", "  4 | n | p |COMPLETED| 00:01 | | |0:0\n 4.batch |b||C|0| 00:09 | 8K |0:0\n", 1},
        {"a step before its job, its figure equal to a later step's",
         "6.0|s||COMPLETED|00:01|00:01|1024K|0:0\n6|n|p|COMPLETED|00:01|||0:0\n6.batch|b||COMPLETED|00:01|00:02|1M|0:"
         "0\n",
         1},
        {"a job listed twice, steps equal in size on both sides of the second",
         "5|a|p|COMPLETED|00:01|||0:0\n5.batch|b||COMPLETED|00:01|00:02|1M|0:0\n5|b|p|COMPLETED|00:01|||0:0\n"
         "5.0|s||COMPLETED|00:01|00:03|1024K|0:0\n",
         2},
        {"a step of a listed-twice job between other jobs",
         "5|a|p|COMPLETED|00:01|||0:0\n5.batch|b||COMPLETED|00:01|00:02|2K|0:0\n7|x|p|COMPLETED|00:01|||0:0\n"
         "5.1|s||COMPLETED|00:01|00:05|3K|0:0\n5|b|p|COMPLETED|00:01|00:09|1K|0:0\n5.2|s||COMPLETED|00:01||3072|0:0\n",
         3},
        {"figures that read as NaN or infinity",
         "4|n|p|COMPLETED|00:01||3K|0:0\n4.0|s||COMPLETED|00:01||nanK|0:0\n4.1|s||COMPLETED|00:01||5K|0:0\n"
         "8|n|p|COMPLETED|00:01||NaN|0:0\n8.0|s||COMPLETED|00:01||infM|0:0\n8.1|s||COMPLETED|00:01||9K|0:0\n",
         2},
        {"multi-byte characters",
         "2|\xe5\x90\x8d\xe5\x89\x8d|p|COMPLETED|00:01|||0:0\n2.0|\xc3\xa9||C|0|00:01|4K|0:0\n", 1},
        {"empty answer", "", 0},
        {"only line ends", "\n\r\n\n", 0},
    };
    HistoryReader reader;  // one reader for every answer, as the backend keeps it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto want = merge_job_steps(parse_history_rows(as_handed(c.text)));
        EXPECT_EQ(want.size(), c.jobs);
        EXPECT_EQ(history_from_sacct(c.text), want);
        EXPECT_EQ(read_in_pieces(reader, c.text, {}), want);
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            SCOPED_TRACE(cut);
            ASSERT_EQ(read_in_pieces(reader, c.text, {cut / 3, cut / 2, cut}), want);
        }
    }
}

// Only a job name can hold "|" (`sbatch -J 'qp|pipe|FAILED'`): the row is
// rebuilt from the fixed fields around it, whole and in pieces cut anywhere.
TEST(HistoryReader, NameHoldingTheSeparator) {
    const std::string text =
        "8|qp|pipe|FAILED|debug|COMPLETED|00:01|00:02|5K|0:0\n8.batch|batch||COMPLETED|00:01|00:02|9K|0:0\n"
        "9|||debug|FAILED|00:03|||1:0\n";
    const std::vector<HistoryRow> want = {{"8", "qp|pipe|FAILED", "debug", "COMPLETED", "00:01", "00:02", "9K", "0:0"},
                                          {"9", "|", "debug", "FAILED", "00:03", "", "", "1:0"}};
    EXPECT_EQ(history_from_sacct(text), want);
    EXPECT_EQ(merge_job_steps(parse_history_rows(text)), want);
    HistoryReader reader;
    for (size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(read_in_pieces(reader, text, {cut / 2, cut}), want);
    }
}

// When the pieces stopped short (a piece could not be taken), the rows come
// from the text finish() is given while the reader still had all of it;
// once it let text go, from nothing: the answer is to be read again.
TEST(HistoryReader, PiecesThatStoppedShort) {
    const std::string seen = "1|a|p|COMPLETED|00:01|||0:0\n2|b|p|COMPLETED|00:01|||0:0\n";
    const std::string whole =
        "1|a|p|COMPLETED|00:01|||0:0\n1.0|s||COMPLETED|00:01|00:02|4K|0:0\n3|\xef\xbf\xbd|p|X|0|||0:0\n";
    HistoryReader reader;
    reader.start();
    reader.take(seen, false);
    EXPECT_FALSE(reader.found_valid_utf8());
    const auto rows = reader.finish(whole);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, merge_job_steps(parse_history_rows(whole)));
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].max_rss(), "4K");

    reader.start();
    reader.take(seen, false);
    EXPECT_EQ(reader.release(), seen.size());
    EXPECT_EQ(reader.finish(""), std::nullopt);
    // The reader is ready for the next answer.
    EXPECT_EQ(read_in_pieces(reader, whole, {10, 40}), merge_job_steps(parse_history_rows(whole)));
}

// The reader holds no text: each piece's whole lines are let go, and only a
// line still coming stays with the runner.
TEST(HistoryReader, LetsGoOfEveryWholeLine) {
    const std::string a = "1|a|p|COMPLETED|00:01|00:02||0:0\n";
    const std::string b = "1.batch|b||COMPLETED|00:01|00:02|7M|0:0\n";
    const std::string c = "2|c|p|FAILED|00:01|00:03|1K|1:0\n";
    const std::string text = a + b + c;
    struct Case {
        const char* name;
        size_t cut;       // bytes come so far
        size_t released;  // bytes let go after them
    };
    const std::vector<Case> cases = {
        {"no line end yet", 10, 0},
        {"the first line ended", a.size() + 3, a.size()},
        {"two more lines, one of them a step", text.size(), b.size() + c.size()},
    };
    HistoryReader reader;
    reader.start();
    size_t gone = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reader.take(std::string_view(text).substr(gone, c.cut - gone), false);
        const size_t n = reader.release();
        EXPECT_EQ(n, c.released);
        gone += n;
    }
    const std::string held = text.substr(gone);
    reader.take(held, true);
    const auto rows = reader.finish(held);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, (std::vector<HistoryRow>{HistoryRow{"1", "a", "p", "COMPLETED", "00:01", "00:02", "7M", "0:0"},
                                              HistoryRow{"2", "c", "p", "FAILED", "00:01", "00:03", "1K", "1:0"}}));
}

// What the reader holds for an answer under way counts the rows it built
// (their texts included), so that the runner can bound an answer that never
// ends; finishing, and dropping a failed answer, let it go.
TEST(HistoryReader, HeldCountsTheRowsBuilt) {
    const std::string line = "1234567|a-job-name-of-some-length|partition|COMPLETED|01:00:00|00:59:00|2048K|0:0\n";
    std::string piece;
    for (int i = 0; i < 1000; ++i) piece += line;
    const size_t rows = 50 * 1000;
    // Each row's texts (the fields without their separators) and the row.
    const size_t least = rows * (line.size() - 8 + sizeof(HistoryRow));
    HistoryReader reader;
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finished" : "dropped");
        reader.start();
        const size_t before = reader.held();
        for (int i = 0; i < 50; ++i) {
            reader.take(piece, false);
            EXPECT_EQ(reader.release(), piece.size());
        }
        EXPECT_GE(reader.held(), least);
        EXPECT_LE(reader.held(), before + 3 * least);
        if (finish) {
            reader.take("", true);
            EXPECT_EQ(reader.finish("")->size(), rows);
        } else {
            reader.drop();
        }
        EXPECT_LT(reader.held(), size_t{64} << 10);
    }
}

// The runner weighs what the reader holds after each piece: what it holds
// must grow with what it read, never by a jump in between, else the memory
// may pass the bound before the count does. Steps that do not follow their
// job are kept for the end of the answer; whole, and each kind of late step
// among jobs, they give the rows of parsing and then folding.
TEST(HistoryReader, LateStepsGrowWhatIsHeldWithTheText) {
    struct Case {
        const char* name;
        std::string head;  // then step lines "<parent>.<n>" without end
        const char* parent;
    };
    const std::vector<Case> cases = {
        {"steps of the job before the one they follow",
         "900|first|debug|COMPLETED|00:00:01|00:00.010||0:0\n901|next|debug|COMPLETED|00:00:01|00:00.010||0:0\n",
         "900"},
        {"steps of a job never listed", "5|a|p|COMPLETED|00:01|||0:0\n", "77"},
    };
    constexpr size_t PIECE = 64 << 10, STEPS = 400000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.head;
        for (size_t i = 0; i < STEPS; ++i)
            text.append(c.parent)
                .append(".")
                .append(std::to_string(i))
                .append("|step||COMPLETED|00:00:01|00:00.0")
                .append(std::to_string(i % 100))
                .append("|")
                .append(std::to_string(i % 3000))
                .append("K|0:0\n");
        HistoryReader reader;
        reader.start();
        size_t held = reader.held(), from = 0;
        while (from < text.size()) {
            const std::string_view piece = std::string_view(text).substr(from, PIECE);
            reader.take(piece, false);
            from += reader.release();
            ASSERT_LE(reader.held(), held + piece.size() + (size_t{2} << 20)) << "after byte " << from;
            held = std::max(held, reader.held());
        }
        EXPECT_GE(held, STEPS * 12);  // each step's id, CPU time and figure are kept
        reader.take("", true);
        EXPECT_EQ(*reader.finish(""), merge_job_steps(parse_history_rows(text)));
    }
}

}  // namespace
}  // namespace kelvane
