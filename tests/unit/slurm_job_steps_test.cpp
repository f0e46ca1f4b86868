#include <gtest/gtest.h>

#include <random>

#include "slurm_api/job_steps.h"
#include "slurm_api/parsers.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

HistoryRow row(std::string id, std::string total_cpu, std::string max_rss) {
    HistoryRow r;
    r.job_id = std::move(id);
    r.job_name = std::string("n");  // g++ 12 -O3 takes assign("n") here for an overlapping copy
    r.total_cpu = std::move(total_cpu);
    r.max_rss = std::move(max_rss);
    return r;
}

// Only the fields the folding touches are compared; the others stay as the
// job row had them.
struct Folded {
    std::string job_id, total_cpu, max_rss;
    friend bool operator==(const Folded&, const Folded&) = default;
};

std::vector<Folded> fold(std::vector<HistoryRow> rows) {
    std::vector<Folded> out;
    for (const auto& r : merge_job_steps(std::move(rows))) out.push_back({r.job_id, r.total_cpu, r.max_rss});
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
        {"an unreadable step figure is ignored",
         {row("7", "", "4K"), row("7.batch", "", "lots")},
         {{"7", "", "4K"}}},
        {"equal figures keep the job's text",
         {row("7", "", "1024K"), row("7.batch", "", "1M")},
         {{"7", "", "1024K"}}},
        {"blank CPU time takes the first non-blank step's",
         {row("7", "  ", ""), row("7.batch", " ", ""), row("7.0", "00:01.5", ""), row("7.1", "00:09", "")},
         {{"7", "00:01.5", ""}}},
        {"a job's own CPU time is kept",
         {row("7", "00:02", ""), row("7.batch", "00:05", "")},
         {{"7", "00:02", ""}}},
        {"a step without its job vanishes",
         {row("8.batch", "00:01", "5K"), row("9", "", "")},
         {{"9", "", ""}}},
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
    want.max_rss = "211328K";
    EXPECT_EQ(rows[0], want);
}

// The accounting text read in one pass (steps folded into the row just
// before them when Slurm's order allows) gives the rows of parsing and then
// folding.
TEST(HistoryFromSacct, SameAsParsingThenFolding) {
    std::vector<std::string> texts = {testing_util::read_fixture("slurm22/sacct-spec.out"),
                                      testing_util::read_fixture("slurm24/sacct-spec-7days.out"), "", "\n\n"};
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
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(history_from_sacct(text), merge_job_steps(parse_history_rows(text)));
    }
}

}  // namespace
}  // namespace kelvane
