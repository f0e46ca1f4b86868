// Answers of lines read while they come in: the rows are the ones the
// whole text gives, wherever the pieces are cut, and they count against
// the bound with the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slurm_api/line_answer.h"
#include "slurm_api/parsers.h"
#include "text/text.h"
#include "unit/slurm_test_util.h"

namespace kelvane {
namespace {

using testing_util::read_fixture;

// `text` handed over as the runner does: the bytes up to `cut`, then what
// the reader did not let go with the rest, complete.
template <class Lines>
LineAnswer<Lines> read_in_two(std::string_view text, size_t cut) {
    LineAnswer<Lines> answer;
    std::string held(text.substr(0, cut));
    answer.take(held, false);
    held.erase(0, answer.release());
    held += text.substr(cut);
    answer.take(held, true);
    return answer;
}

template <class Lines, class Parse>
void expect_same_rows_at_every_cut(const std::vector<std::string>& texts, Parse parse) {
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text.substr(0, 60)));
        const auto whole = parse(text::lossy_utf8(text));
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            auto answer = read_in_two<Lines>(text, cut);
            ASSERT_TRUE(answer.complete()) << cut;
            ASSERT_EQ(answer.lines.rows, whole) << "cut at " << cut;
        }
    }
}

TEST(LineAnswer, RowsAreTheWholeTextsWhereverThePiecesAreCut) {
    expect_same_rows_at_every_cut<PartitionLines>(
        {read_fixture("slurm22/sinfo-h-o-partition-format.out"), "a|b|c|d|e|f|g|h|i\r\nshort|line\n",
         "x\xff|up|1:00|1|idle|n[1-2]|2|1000|(null)|extra\n|||||||||", "debug*|up|infinite|1|idle|n1|2|1000|(null)"},
        parse_partition_rows);
    const auto nodes = [](std::string_view text) { return parse_node_records(text); };
    expect_same_rows_at_every_cut<NodeRecordLines>(
        {read_fixture("slurm22/scontrol-show-nodes.out"),
         "NodeName=a State=IDLE\n   Reason=two words here\n\n\nNodeName=b Comment=caf\xc3\n=x lower=y",
         "cont before key\nNodeName=c\r\n"},
        nodes);
    expect_same_rows_at_every_cut<FilesystemLines>(
        {read_fixture("slurm22/df-hP.out"), "heading only", "H\nfs 1G 0 1G 1% /a  b\n\xfe 1 2 3 4 /m\nshort 1 2\n"},
        parse_filesystems);
}

// What the rows take counts with the text, also within one long line: an
// answer whose text is well within the bound stops once its rows pass it.
TEST(LineAnswer, RowsCountAgainstTheBound) {
    const size_t mib = size_t{1} << 20;
    struct Case {
        const char* name;
        std::string script;
        size_t cap;
        bool read;
    };
    // 20,000 short partition lines: 360 kB of text, some 6 MB of rows.
    const std::string partitions = "yes 'a|b|c|d|e|f|g|h|i' | head -n 20000";
    // One line of 100,000 keys: 700 kB of text, some 10 MB of entries.
    const std::string keys = "seq -f 'A%g=x' 1 100000 | tr '\\n' ' '";
    const std::vector<Case> cases = {
        {"partitions within the bound", partitions, 16 * mib, true},
        {"partitions past it", partitions, 2 * mib, false},
        {"one line of keys within the bound", keys, 64 * mib, true},
        {"one line of keys past it", keys, 2 * mib, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> argv{"sh", "-c", c.script};
        const bool nodes = c.script == keys;
        LineAnswer<PartitionLines> partition_answer(c.cap);
        LineAnswer<NodeRecordLines> node_answer(c.cap);
        LineAnswerBase& answer = nodes ? static_cast<LineAnswerBase&>(node_answer) : partition_answer;
        const CommandOutput out = run_for_lines(argv, 30, answer);
        if (c.read) {
            EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
            EXPECT_TRUE(answer.complete());
            if (nodes) {
                ASSERT_EQ(node_answer.lines.rows.size(), 1u);
                EXPECT_EQ(node_answer.lines.rows[0].size(), 100000u);
            } else {
                EXPECT_EQ(partition_answer.lines.rows.size(), 20000u);
            }
        } else {
            EXPECT_TRUE(out.runner_failed);
            EXPECT_EQ(out.stderr_text, "sh: answer too large (over 2 MiB), stopped");
            EXPECT_FALSE(answer.complete());
        }
    }
}

}  // namespace
}  // namespace kelvane
