/*
 * Unit tests for the batch-script reader behind the composer form, checking how job-script text
 * becomes a ParamMap of form fields and "extra." options. Most tests feed text to
 * parse_batch_script, or to one of its helpers: the sbatch word splitter, the shell-literal
 * splitter, the whole-line check, the carriage-return finder and add_directive. Each test then
 * compares the output with a table of cases. The expect_params helper lets a case name only the
 * keys it cares about while still catching stray "extra." keys. The ScriptFile fixture writes real
 * files into a per-test temporary directory to cover reading from disk: refusals, the size bound
 * and loading into a ComposerState.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "composer/sbatch_parser.h"
#include "result_test_util.h"
#include "sys/regular_file.h"
#include "tabs/composer/composer_form.h"

namespace kelvane {
namespace {

using testing::error_of;
using testing::value_of;

// The keys a case names must hold their values, and no "extra." key beyond
// those named may appear.
void expect_params(const ParamMap& got, const ParamMap& want) {
    // Each wanted key must be present and equal. ASSERT_NE returns only from this helper, so a
    // missing key skips its value check and moves on to the next case.
    for (const auto& [k, v] : want) {
        SCOPED_TRACE(k);
        auto it = got.find(k);
        ASSERT_NE(it, got.end());
        EXPECT_EQ(it->second, v);
    }
    for (const auto& [k, v] : got) {
        // rfind with start position 0 can only match at index 0, so this is a starts-with test.
        // For example, "extra.qos" passes it and "name" does not. Non-extra keys in got are never
        // flagged, because every parse fills all form keys.
        if (k.rfind("extra.", 0) == 0) {
            EXPECT_TRUE(want.count(k)) << "unexpected " << k << "=" << v;
        }
    }
}

// Fourteen names plus "mode" make fifteen. EXPECT_EQ compares whole maps, so empty text must also
// produce no shebang key and no "extra." key.
TEST(ParseBatchScript, EmptyTextGivesTheFifteenKeys) {
    const ParamMap got = parse_batch_script("");
    ParamMap want = {{"mode", "sbatch"}};
    for (const char* k : {"name", "partition", "time", "nodes", "ntasks", "cpus", "memory", "gpus", "script", "output",
                          "error", "modules", "env", "init"})
        want[k] = "";
    EXPECT_EQ(got, want);
}

TEST(ParseBatchScript, Directives) {
    struct Case {
        std::string line;
        ParamMap want;
    };
    // A form key wanted as "" asserts that the field stayed empty while the value went to an extra
    // instead. For example, "-n 4" and "--ntasks=4" leave ntasks empty and set extra.ntasks, yet
    // "--ntasks-per-node=8" fills ntasks.
    const Case cases[] = {
        {"#SBATCH -J myname", {{"name", "myname"}}},
        {"#SBATCH --job-name myname", {{"name", "myname"}}},
        {"#SBATCH --job-name=myname", {{"name", "myname"}}},
        {"#SBATCH   --time =5", {{"time", "=5"}}},             // white space separates: "=5" is the value
        {"#SBATCH --partition=  gpu  ", {{"partition", ""}}},  // "gpu" is a word of its own
        {"#SBATCH -p gpu", {{"partition", "gpu"}}},
        {"#SBATCH -t 10", {{"time", "10"}}},
        {"#SBATCH -N 3", {{"nodes", "3"}}},
        {"#SBATCH -c 4", {{"cpus", "4"}}},
        {"#SBATCH --ntasks-per-node=8", {{"ntasks", "8"}}},
        {"#SBATCH --mem=16G # comment", {{"memory", "16G"}}},
        {"#SBATCH -o out.txt", {{"output", "out.txt"}}},
        {"#SBATCH -e \"err.txt\"", {{"error", "err.txt"}}},
        // Short options outside the form by their long names (a "--n" would
        // be an ambiguous abbreviation to sbatch).
        {"#SBATCH -n 4", {{"ntasks", ""}, {"extra.ntasks", "4"}}},
        {"#SBATCH -A proj", {{"extra.account", "proj"}}},
        {"#SBATCH -a 1-3", {{"extra.array", "1-3"}}},
        {"#SBATCH -D /tmp/w", {{"extra.chdir", "/tmp/w"}}},
        {"#SBATCH -O", {{"extra.overcommit", ""}}},
        {"#SBATCH -O -n 2", {{"extra.overcommit", ""}, {"extra.ntasks", "2"}}},
        {"#SBATCH --ntasks=4", {{"ntasks", ""}, {"extra.ntasks", "4"}}},
        {"#SBATCH -J", {{"name", ""}}},  // short option without value
        {"#SBATCH --exclusive", {{"extra.exclusive", ""}}},
        {"#SBATCH --exclusive=", {{"extra.exclusive", ""}}},
        {"#SBATCH --exclusive   ", {{"extra.exclusive", ""}}},
        {"#SBATCH --exclusive=user", {{"extra.exclusive", "user"}}},
        {"#SBATCH --account=a b", {{"extra.account", "a"}}},  // sbatch refuses the stray "b"
        {"#SBATCH -x node1", {{"extra.exclude", "node1"}}},
        {"#SBATCH --9lives=1", {}},  // option must begin with a letter
        {"#SBATCH --gres=gpu:a100:2", {{"gpus", "a100:2"}}},
        {"#SBATCH --gpus-per-task=1", {{"gpus", ""}, {"extra.gpus-per-task", "1"}}},
    };
    // SCOPED_TRACE prefixes any failure with the directive line, since the table gives no other
    // label.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        expect_params(parse_batch_script(c.line), c.want);
    }
}

// The forms sbatch 22.05 and 24.11 take in "#SBATCH" lines, each read
// back as the option sbatch read (seen with `scontrol show job`), and the
// forms sbatch refuses.
TEST(ParseBatchScript, DirectiveFormsAsSbatchTakesThem) {
    // Each case is whole script text and may span lines, so it can check a value taken from the
    // following directive line.
    struct Case {
        std::string text;
        ParamMap want;
    };
    // The abbreviation cases show that a unique prefix resolves to the full option name ("--part"
    // to partition, "--comm" to comment). A prefix shared by several options is kept under its own
    // spelling, as in "--ntask" becoming extra.ntask.
    const Case cases[] = {
        // Every letter by its long name: "--b" would be an ambiguous
        // abbreviation to sbatch.
        {"#SBATCH -b now+1hour", {{"extra.begin", "now+1hour"}}},
        {"#SBATCH -k", {{"extra.no-kill", ""}}},
        {"#SBATCH -s", {{"extra.oversubscribe", ""}}},
        {"#SBATCH -H", {{"extra.hold", ""}}},
        {"#SBATCH -W", {{"extra.wait", ""}}},
        {"#SBATCH -Q", {{"extra.quiet", ""}}},
        {"#SBATCH -v", {{"extra.verbose", ""}}},
        {"#SBATCH -B 1:2", {{"extra.extra-node-info", "1:2"}}},
        {"#SBATCH -F hosts.txt", {{"extra.nodefile", "hosts.txt"}}},
        {"#SBATCH -M other", {{"extra.clusters", "other"}}},
        {"#SBATCH -S 1", {{"extra.core-spec", "1"}}},
        {"#SBATCH -i in.txt", {{"extra.input", "in.txt"}}},
        {"#SBATCH -d afterok:5", {{"extra.dependency", "afterok:5"}}},
        {"#SBATCH -L lic", {{"extra.licenses", "lic"}}},
        {"#SBATCH -m cyclic", {{"extra.distribution", "cyclic"}}},
        {"#SBATCH -q normal", {{"extra.qos", "normal"}}},
        {"#SBATCH -w node1", {{"extra.nodelist", "node1"}}},
        {"#SBATCH -C feat", {{"extra.constraint", "feat"}}},
        // The GPU options stay what they ask for (per job, per node).
        {"#SBATCH -G 1", {{"gpus", ""}, {"extra.gpus", "1"}}},
        {"#SBATCH --gpus=gpu:2", {{"gpus", ""}, {"extra.gpus", "gpu:2"}}},
        {"#SBATCH --gpus-per-node=4", {{"gpus", ""}, {"extra.gpus-per-node", "4"}}},
        // Only a --gres of "gpu:" and more fills the GPU field, which
        // writes "gpu:" before it.
        {"#SBATCH --gres=gpu", {{"gpus", ""}, {"extra.gres", "gpu"}}},
        {"#SBATCH --gres=gpu:", {{"gpus", ""}, {"extra.gres", "gpu:"}}},
        {"#SBATCH --gres=GPU:1", {{"gpus", ""}, {"extra.gres", "GPU:1"}}},
        {"#SBATCH --gres=shard:2", {{"gpus", ""}, {"extra.gres", "shard:2"}}},
        // A value glued to its letter, as getopt takes it.
        {"#SBATCH -N1", {{"nodes", "1"}}},
        {"#SBATCH -Jname", {{"name", "name"}}},
        {"#SBATCH -t10", {{"time", "10"}}},
        {"#SBATCH -n4", {{"extra.ntasks", "4"}}},
        {"#SBATCH -pdebug -c2", {{"partition", "debug"}, {"cpus", "2"}}},
        // Flags behind one dash; a letter that takes a value takes the
        // rest of the word ("-ks" is --no-kill=s, which sbatch refuses).
        {"#SBATCH -Hs", {{"extra.hold", ""}, {"extra.oversubscribe", ""}}},
        {"#SBATCH -sJglued", {{"extra.oversubscribe", ""}, {"name", "glued"}}},
        {"#SBATCH -HN 2", {{"extra.hold", ""}, {"nodes", "2"}}},
        {"#SBATCH -ks", {{"extra.no-kill", "s"}}},
        {"#SBATCH -Xz -J a", {{"name", "a"}}},  // letters sbatch does not know
        // Long options: with "=", with a blank, abbreviated when sbatch
        // takes the abbreviation (one option begins so).
        {"#SBATCH --job-name x", {{"name", "x"}}},
        {"#SBATCH --job-nam=abbr", {{"name", "abbr"}}},
        {"#SBATCH --part debug", {{"partition", "debug"}}},
        {"#SBATCH --comm=c", {{"extra.comment", "c"}}},
        {"#SBATCH --ho", {{"extra.hold", ""}}},
        {"#SBATCH --ntask=2", {{"extra.ntask", "2"}}},  // ambiguous: kept as written
        {"#SBATCH --clust=x", {{"extra.clust", "x"}}},
        {"#SBATCH --J=v", {{"name", ""}, {"extra.J", "v"}}},  // no option of sbatch
        // An option that needs a value takes the next word, on the next
        // directive line too; one that takes none takes no word.
        {"#SBATCH -J\n#SBATCH --comment=next", {{"name", "--comment=next"}}},
        {"#SBATCH --comment\n#SBATCH -H", {{"extra.comment", "-H"}}},
        {"#SBATCH --hold later", {{"extra.hold", ""}}},
        {"#SBATCH --unknown-flag\n#SBATCH value", {{"extra.unknown-flag", ""}}},
        {"#SBATCH --unknown-opt val", {{"extra.unknown-opt", "val"}}},
        // "#SBATCH" needs no blank after it; a tab serves as one.
        {"#SBATCH--job-name=x", {{"name", "x"}}},
        {"#SBATCH-Jdash", {{"name", "dash"}}},
        {"#SBATCH\t--job-name=tab", {{"name", "tab"}}},
        {"#SBATCHX --time=1", {{"time", "1"}}},  // sbatch refuses the stray "X"
        {"#SBATCH --", {}},
        {"#SBATCH - x", {}},
        // Directives stop at the first command, not at blank or comment lines.
        {"\n# note\n#SBATCH -s\necho\n#SBATCH -H", {{"extra.oversubscribe", ""}}},
        {" #SBATCH -H", {}},
    };
    // The same subset check as the Directives test: keys a case omits may hold anything except
    // unexpected "extra." entries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_params(parse_batch_script(c.text), c.want);
    }
}

// How sbatch 22.05 and 24.11 read the words of a directive line, as seen
// with `scontrol show job` on jobs submitted with these lines.
TEST(SbatchWords, ReadLikeSbatch) {
    using Words = std::vector<std::string>;
    // words is the exact list sbatch_words must return, quotes removed and escapes applied. An
    // empty list means the line holds no option at all.
    struct Case {
        std::string text;
        Words words;
    };
    // An unquoted "#" ends the line even in mid-word ("a#b" gives "a"), unlike the shell check
    // further down where "#" inside a word is literal. A backslash before any character yields
    // that character, even inside quotes. A trailing lone backslash is dropped.
    const Case cases[] = {
        {R"(--comment="a b")", {"--comment=a b"}},
        {R"(--comment='a b')", {"--comment=a b"}},
        {R"(--comment="a \"q\" b")", {R"(--comment=a "q" b)"}},
        {R"(--comment='it'\''s')", {"--comment=it's"}},
        {R"(--comment="x\\y")", {R"(--comment=x\y)"}},
        {R"(--comment=x\\y)", {R"(--comment=x\y)"}},
        {R"(--comment="a#b")", {"--comment=a#b"}},
        {R"(--comment=a#b)", {"--comment=a"}},
        {R"(--comment=a #b)", {"--comment=a"}},
        {R"(--comment="a'b")", {"--comment=a'b"}},
        {R"(--comment='a"b')", {R"(--comment=a"b)"}},
        {R"(--comment='a\'b' c)", {"--comment=a'b", "c"}},  // a backslash escapes inside single quotes too
        {R"(--comment=pre"mid dle"post)", {"--comment=premid dlepost"}},
        {R"(--comment="$HOME;x")", {"--comment=$HOME;x"}},
        {R"(--comment "sep arg")", {"--comment", "sep arg"}},
        {"--comment=\"tab\tin\"", {"--comment=tab\tin"}},
        {"--comment=a\tb", {"--comment=a", "b"}},
        {R"(--comment=trial comment)", {"--comment=trial", "comment"}},
        {R"(--comment="a\nb")", {"--comment=anb"}},
        {R"(--comment="")", {"--comment="}},
        {R"(--comment=abc\)", {"--comment=abc"}},
        {R"(--time=5 --comment=two)", {"--time=5", "--comment=two"}},
        {R"("" x)", {"", "x"}},
        {"  # only a comment", {}},
        {R"(--comment="open)", {"--comment=open"}},  // sbatch refuses the script; read to the end
    };
    // The whole vector is compared, so an extra empty word or a split in the wrong place fails.
    // Note that the quoted case "" x must still yield an empty first word.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sbatch_words(c.text), c.words);
    }
}

// Several options may share one directive line. Each is handed on as if it stood alone, and the
// last case shows "--bad=key=1" splitting only at its first "=".
TEST(ParseBatchScript, DirectiveLinesAreReadAsSbatchReadsThem) {
    struct Case {
        std::string line;
        ParamMap want;
    };
    // A word that is not an option ("stray") is skipped without ending the line. An option name
    // starting with a digit ("--9x") is dropped, while the options around it are still read.
    const Case cases[] = {
        {R"(#SBATCH --comment="quoted comment")", {{"extra.comment", "quoted comment"}}},
        {R"(#SBATCH --comment='a "b" \c')", {{"extra.comment", R"(a "b" c)"}}},
        {R"(#SBATCH --output="/tmp/o 1.txt" # where)", {{"output", "/tmp/o 1.txt"}}},
        {R"(#SBATCH --comment="  kept  ")", {{"extra.comment", "  kept  "}}},
        {R"(#SBATCH -J "n m")", {{"name", "n m"}}},
        {R"(#SBATCH --job-name "n m")", {{"name", "n m"}}},
        {"#SBATCH --time=5 --comment=two", {{"time", "5"}, {"extra.comment", "two"}}},
        {"#SBATCH --output=/tmp/o2.txt --comment=INJECTED --export=ALL,RT_INJECTED=1",
         {{"output", "/tmp/o2.txt"}, {"extra.comment", "INJECTED"}, {"extra.export", "ALL,RT_INJECTED=1"}}},
        {"#SBATCH --comment -x", {{"extra.comment", "-x"}}},  // an option that takes a value takes the next word
        {"#SBATCH --exclusive --time=5", {{"extra.exclusive", ""}, {"time", "5"}}},
        {"#SBATCH --hold --time=5", {{"extra.hold", ""}, {"time", "5"}}},
        {"#SBATCH stray --time=5", {{"time", "5"}}},
        {"#SBATCH --bad=key=1 --9x=2", {{"extra.bad", "key=1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        expect_params(parse_batch_script(c.line), c.want);
    }
}

// shell_literal_words gives the words only when the shell would take the text literally. It
// returns nullopt for anything the shell would expand or interpret: variables, backquotes, globs,
// a leading tilde, comments, pipes, semicolons, unclosed quotes or a trailing backslash.
TEST(ShellLiteralWords, QuotesAndWhatTheShellWouldInterpret) {
    using Words = std::vector<std::string>;
    struct Case {
        std::string text;
        std::optional<Words> words;
    };
    // Inside double quotes a backslash escapes only a quote, a dollar sign or another backslash,
    // so "\d" keeps its backslash while "\$c" becomes "$c". Bytes outside ASCII pass through
    // untouched.
    const Case cases[] = {
        {"plain /x/y a=b", Words{"plain", "/x/y", "a=b"}},
        {"'two words'", Words{"two words"}},
        {R"('it'\''s')", Words{"it's"}},
        {R"("a \"b\" \$c \\ \d")", Words{R"(a "b" $c \ \d)"}},
        {R"(a\ b)", Words{"a b"}},
        {"''", Words{""}},
        {"\u00e9t\u00e9", Words{"\u00e9t\u00e9"}},
        {"$HOME", std::nullopt},
        {"\"$HOME\"", std::nullopt},
        {"a;b", std::nullopt},
        {"`id`", std::nullopt},
        {"\"`id`\"", std::nullopt},
        {"*.txt", std::nullopt},
        {"~/x", std::nullopt},
        {"a # note", std::nullopt},
        {"'open", std::nullopt},
        {"\"open", std::nullopt},
        {"end\\", std::nullopt},
        {"a | b", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shell_literal_words(c.text), c.words);
    }
}

// The env field takes the text after "export " and the modules field the text after "module load
// ", both verbatim. Quoting is never undone and no variable is expanded.
TEST(ParseBatchScript, ExportAndModuleLinesComeBackAsWritten) {
    // The fields hold shell text, which the generator writes back as it
    // stands: quotes, "$" and "~" stay as the user wrote them.
    struct Case {
        std::string text;
        std::string modules, env, init;
    };
    const Case cases[] = {
        {"export OTHER='two words'", "", "OTHER='two words'", ""},
        {R"(export Q='it'\''s $x')", "", R"(Q='it'\''s $x')", ""},
        {R"(export D="a \"b\"")", "", R"(D="a \"b\"")", ""},
        {"export E=''", "", "E=''", ""},
        {"export OMP_NUM_THREADS=$SLURM_CPUS_PER_TASK", "", "OMP_NUM_THREADS=$SLURM_CPUS_PER_TASK", ""},
        {"export P=$PATH:~/bin", "", "P=$PATH:~/bin", ""},
        {"export A=1; rm -f x", "", "A=1; rm -f x", ""},
        {"module load 'a b' c/1", "'a b' c/1", "", ""},
        {"module load $MODS", "$MODS", "", ""},
        {"module load ~/modules/gcc", "~/modules/gcc", "", ""},
        // Not a variable setting: the first command.
        {"export -n A", "", "", "export -n A"},
        {"module purge", "", "", "module purge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // at() throws on a missing key rather than returning empty, so these checks also require
        // that the three keys always exist.
        const ParamMap got = parse_batch_script(c.text);
        EXPECT_EQ(got.at("modules"), c.modules);
        EXPECT_EQ(got.at("env"), c.env);
        EXPECT_EQ(got.at("init"), c.init);
    }
}

// sbatch takes "#SBATCH" only at the start of a line and only before the
// first command; from that command on the script is the shell's, kept as
// written and in order. Module and export lines come back into their
// fields only where the script writer puts them: modules first, then
// exports, each a whole shell line, before any other command.
TEST(ParseBatchScript, ReadsWhatSbatchReadsAndKeepsTheRestInOrder) {
    // want holds only the non-body keys. modules, env and init are compared exactly, joined with
    // "\n", with the trailing newline of the script dropped from init.
    struct Case {
        std::string what;
        std::string text;
        ParamMap want;  // besides modules, env and init
        std::string modules, env, init;
    };
    // Placement decides the field. Once an export has been taken, a later "module load" is a
    // command and goes to init with everything after it. A line that opens a quote, a substitution
    // or a continuation is not a whole shell line, so it and the rest of the script stay in init
    // as written.
    const Case cases[] = {
        {"an indented directive is a comment",
         "  #SBATCH --nice=100\n\t#SBATCH -J x\necho",
         {{"name", ""}},
         "",
         "",
         "echo"},
        {"a directive after an export", "export A=1\n#SBATCH --begin=now+100days\necho", {}, "", "A=1", "echo"},
        {"a directive after a module load", "module load m\n#SBATCH --nice=5\necho", {}, "m", "", "echo"},
        {"directives after blank and comment lines",
         "#!/bin/sh\n\n# note\n \f\n#SBATCH -J late\necho",
         {{"name", "late"}},
         "",
         "",
         "echo"},
        {"an export before a module load keeps its place",
         "export MODULEPATH=/opt/mods\nmodule load x\necho",
         {},
         "",
         "MODULEPATH=/opt/mods",
         "module load x\necho"},
        {"a quoted value spanning lines",
         "export MSG=\"one\nmodule load two\nthree\"\necho \"$MSG\"",
         {},
         "",
         "",
         "export MSG=\"one\nmodule load two\nthree\"\necho \"$MSG\""},
        {"a single-quoted value spanning lines", "module load m\nexport A='x\n  y'", {}, "m", "", "export A='x\n  y'"},
        {"a line continued", "module load a \\\n  b\necho", {}, "", "", "module load a \\\n  b\necho"},
        {"a command substitution spanning lines",
         "export X=$(cat <<EOF\nv\nEOF\n)",
         {},
         "",
         "",
         "export X=$(cat <<EOF\nv\nEOF\n)"},
        {"a comment after an export", "export A=1 # it's\necho", {}, "", "A=1 # it's", "echo"},
        {"an everyday script",
         "#!/bin/bash\n#SBATCH -J job\n#SBATCH -t 1:00:00\n\n# Load modules\nmodule load gcc\nmodule load python\n\n"
         "# Set environment\nexport OMP_NUM_THREADS=4\nexport PATH=$HOME/bin:$PATH\n\npython run.py\n",
         {{"name", "job"}, {"time", "1:00:00"}},
         "gcc\npython",
         "OMP_NUM_THREADS=4\nPATH=$HOME/bin:$PATH",
         "python run.py"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each parse is checked both for directive keys through the subset helper and for the
        // three body fields exactly.
        const ParamMap got = parse_batch_script(c.text);
        expect_params(got, c.want);
        EXPECT_EQ(got.at("modules"), c.modules);
        EXPECT_EQ(got.at("env"), c.env);
        EXPECT_EQ(got.at("init"), c.init);
    }
}

// is_whole_shell_line must be true only when quotes, backquotes, $( ) and $(( )) all close on the
// line and no backslash continues it. A heredoc start counts as unfinished too.
TEST(ShellLine, WholeOrContinued) {
    struct Case {
        std::string line;
        bool whole;
    };
    // In the raw-string case "export A=a\\", the first backslash escapes the second, so nothing is
    // left to continue the line and the result is true. In "b#c'", the "#" is literal inside the
    // word, so the quote after it opens and is never closed.
    const Case cases[] = {
        {"export A=1", true},
        {"export A=\"a b\" B='c'", true},
        {R"(export D="a \"b\"")", true},
        {R"(export Q='it'\''s')", true},
        {"export X=$(date +%s) Y=`id -u` Z=$((1 + 2))", true},
        {"export A=1 # it's", true},
        {"export A=b#c'", false},  // "#" inside a word starts no comment
        {"export A=\"open", false},
        {"export A='open", false},
        {"export A=`open", false},
        {"export A=$(open", false},
        {"module load a \\", false},
        {R"(export A=a\\)", true},
        {"export A=$(cat <<EOF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(is_whole_shell_line(c.line), c.whole);
    }
}

// line_with_carriage_return gives the 1-based number of the first line holding a CR that is not
// directly followed by LF. For example, "#!/bin/sh\necho a\n\rb" gives 3. A CR at the very end of
// the text still counts, while CRLF pairs give nullopt.
TEST(ScriptText, CarriageReturnInsideALine) {
    struct Case {
        std::string text;
        std::optional<size_t> line;
    };
    const Case cases[] = {
        {"echo a\rb\n", 1}, {"#!/bin/sh\necho a\n\rb", 3}, {"echo a\r", 1}, {"echo a\r\necho b\r\n", std::nullopt},
        {"", std::nullopt}, {"echo\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // PrintToString quotes and escapes the text, so a stray CR in the trace is shown rather
        // than moving the output cursor.
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(line_with_carriage_return(c.text), c.line);
    }
}

// -J and --job-name both map to name, so the later one overwrites the earlier. Repeated extras
// behave the same way, with y replacing x for account.
TEST(ParseBatchScript, LastOccurrenceWins) {
    expect_params(parse_batch_script("#SBATCH -J a\n#SBATCH --job-name=b\n#SBATCH --account=x\n#SBATCH --account=y"),
                  {{"name", "b"}, {"extra.account", "y"}});
}

TEST(ParseBatchScript, BodyModulesExports) {
    struct Case {
        std::string what;
        std::string text;
        std::string modules, env, init;
    };
    // "module load" is matched in any letter case with runs of blanks between the words, and the
    // trailing blank of the name is trimmed. "export B=" with nothing after the "=" is body text,
    // while "export E=''" from the earlier test is a variable setting.
    const Case cases[] = {
        {"module lines any case", "module load gcc\nMODULE LOAD  openmpi/4 \n  Module   Load x", "gcc\nopenmpi/4\nx",
         "", ""},
        {"exports", "export A=1\n  export  B_2='x y'", "", "A=1\nB_2='x y'", ""},
        {"export of two words as written", "export B_2=x y", "", "B_2=x y", ""},
        {"export without value is body", "export A\nexport B=\nexport 1A=2", "", "",
         "export A\nexport B=\nexport 1A=2"},
        {"leading blanks dropped, inner kept, trailing dropped", "\n\necho a\n\n  echo b   \n\n\n", "", "",
         "echo a\n\n  echo b   "},
        {"blank after modules before body dropped", "module load m\n\nexport E=1\n\necho", "m", "E=1", "echo"},
        {"comments before the first command ignored, after it kept",
         "#!/bin/bash\n# note\n#\necho\n#!/bin/sh\n# c\necho 2", "", "", "echo\n#!/bin/sh\n# c\necho 2"},
        // From the first command on, the script is the shell's: sbatch
        // reads no directive there, and order and heredocs are kept.
        {"directive after the first command is body", "#SBATCH -J x\necho a\n#SBATCH --mem=5G\nmodule load gcc", "", "",
         "echo a\n#SBATCH --mem=5G\nmodule load gcc"},
        {"module purge keeps its place", "module load base\nmodule purge\nmodule load gcc\nexport A=1", "base", "",
         "module purge\nmodule load gcc\nexport A=1"},
        {"heredoc intact",
         "cat > inner.sh <<'EOF'\n#!/bin/bash\n#SBATCH --partition=long --time=7-00:00:00\n# step\n\necho inner\nEOF\n"
         "sbatch inner.sh",
         "", "",
         "cat > inner.sh <<'EOF'\n#!/bin/bash\n#SBATCH --partition=long --time=7-00:00:00\n# step\n\necho inner\nEOF\n"
         "sbatch inner.sh"},
        {"directive lines leave content alone", "#SBATCH -J x\n\necho", "", "", "echo"},
        {"CRLF", "module load m\r\nexport A=1\r\necho a\r\n\r\necho b\r\n", "m", "A=1", "echo a\n\necho b"},
        {"lone CR", "module load m\rexport A=1\recho a\r\recho b\r", "m", "A=1", "echo a\n\necho b"},
        {"tab-indented body", "\tsrun ./a.out \t", "", "", "\tsrun ./a.out \t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParamMap got = parse_batch_script(c.text);
        EXPECT_EQ(got.at("modules"), c.modules);
        EXPECT_EQ(got.at("env"), c.env);
        EXPECT_EQ(got.at("init"), c.init);
        // The script field stays empty for every case. The body is always stored in init, never in
        // script.
        EXPECT_EQ(got.at("mode"), "sbatch");
        EXPECT_EQ(got.at("script"), "");
    }
}

// Invalid bytes in one directive must not stop the reading of later directives, so -N 2 is still
// seen. The body keeps its bad byte instead of being emptied.
TEST(ParseBatchScript, InvalidUtf8DoesNotBreakParsing) {
    const ParamMap got = parse_batch_script("#SBATCH --job-name=\xff\xfe\n#SBATCH -N 2\necho \xc3\n");
    EXPECT_EQ(got.at("nodes"), "2");
    EXPECT_FALSE(got.at("init").empty());
}

// The interpreter line is kept under SHEBANG_KEY, and only when it is the first line. Blanks
// around it and a CR after it are trimmed, and it never appears in init. A "#!" on any later line
// is a comment before the first command, so it is dropped.
TEST(ParseBatchScript, TheFirstLinesInterpreterIsKept) {
    struct Case {
        std::string text;
        std::optional<std::string> shebang;
        std::string init;
    };
    const Case cases[] = {
        {"#!/usr/bin/env python3\n#SBATCH -J py\nimport os\nprint(os.getcwd())", "#!/usr/bin/env python3",
         "import os\nprint(os.getcwd())"},
        {"  #!/bin/sh  \necho", "#!/bin/sh", "echo"},
        {"#!/bin/bash\r\necho", "#!/bin/bash", "echo"},
        // Only the first line names the interpreter.
        {"\n#!/bin/sh\necho", std::nullopt, "echo"},
        {"#SBATCH -J x\n#!/bin/sh\necho", std::nullopt, "echo"},
        {"echo", std::nullopt, "echo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParamMap got = parse_batch_script(c.text);
        // A missing key is mapped to nullopt, so one EXPECT_EQ checks both whether the key is
        // present and what it holds.
        const auto it = got.find(std::string(SHEBANG_KEY));
        EXPECT_EQ(it == got.end() ? std::nullopt : std::optional<std::string>(it->second), c.shebang);
        EXPECT_EQ(got.at("init"), c.init);
    }
}

// add_directive takes an option name without dashes. Known form options go into result under form
// keys; "c" resolves to cpus, and a gres of "gpu:x" fills gpus with "x" after stripping "gpu:".
// Other options go into extra under their bare name, with no "extra." prefix.
TEST(AddDirective, FilesByName) {
    ParamMap result;
    std::map<std::string, std::string> extra;
    add_directive("c", "2", result, extra);
    add_directive("gres", "gpu:x", result, extra);
    add_directive("account", "acct", result, extra);
    EXPECT_EQ(result, (ParamMap{{"cpus", "2"}, {"gpus", "x"}}));
    EXPECT_EQ(extra, (std::map<std::string, std::string>{{"account", "acct"}}));
}

// Each test gets its own directory, named from the process id and the test name, so parallel runs
// and tests do not collide. TearDown removes it and everything in it.
class ScriptFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("kelvane-parser-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path write(const std::string& name, const std::string& content) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // it, so the file is complete before its path is returned. Binary mode keeps CR bytes as
        // written.
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    }
    std::filesystem::path dir_;
};

// CRLF line endings in a file are accepted, because each CR ends its line. The name and the body
// are read as from LF text.
TEST_F(ScriptFile, ReadsAndParses) {
    const auto r = parse_script_file(write("job.sbatch", "#!/bin/bash\r\n#SBATCH -J j\r\nrun\r\n"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("name"), "j");
    EXPECT_EQ(r->at("init"), "run");
}

TEST_F(ScriptFile, Failures) {
    // ASSERT stops the test if the FIFO cannot be made, since the fifo case below needs a real
    // FIFO. Opening a FIFO to read waits for a writer, so the file type must be checked before any
    // read.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.sh").c_str(), 0600), 0);
    write("bad.sh", "echo \xff\n");
    write("cr.sh", "#!/bin/sh\necho a\rtouch x\n");
    struct Case {
        std::string path;
        std::string error;
    };
    // Every error carries the "Cannot read file: " prefix, followed by either the OS message with
    // its error number or the reader's own reason. The strings are compared exactly.
    const Case cases[] = {
        {(dir_ / "missing.sh").string(), "Cannot read file: No such file or directory (os error 2)"},
        {dir_.string(), "Cannot read file: Is a directory (os error 21)"},
        {(dir_ / "fifo.sh").string(), "Cannot read file: not a regular file"},  // never blocks
        {"/dev/zero", "Cannot read file: not a regular file"},                  // never reads without end
        {(dir_ / "bad.sh").string(), "Cannot read file: stream did not contain valid UTF-8"},
        // The form would break the line there, and an argument would run as
        // a command.
        {(dir_ / "cr.sh").string(), "Cannot read file: line 2 holds a carriage return that does not end it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(error_of(parse_script_file(c.path)), c.error);
    }
}

TEST_F(ScriptFile, SizeBound) {
    // A sparse file far over the bound is refused without being read.
    const auto huge = dir_ / "huge.sbatch";
    write("huge.sbatch", "#!/bin/bash\n");
    // 20 << 30 is 20 GiB. resize_file makes the file sparse, so the refusal must come from the
    // reported size, since reading it would take far too long.
    std::filesystem::resize_file(huge, uint64_t(20) << 30);
    EXPECT_EQ(error_of(parse_script_file(huge)), "Cannot read file: file too large (over 4 MiB)");

    const auto ten = write("ten.sh", "0123456789");
    struct Case {
        size_t bound;
        bool ok;
    };
    // The bound is inclusive. A 10-byte file passes with bounds 10 and 11 and fails with 9, and
    // the error names the bound, not the file's size.
    for (const Case& c : {Case{9, false}, Case{10, true}, Case{11, true}}) {
        SCOPED_TRACE(c.bound);
        const auto got = sys::read_regular_file(ten, c.bound);
        EXPECT_EQ(error_of(got), c.ok ? std::nullopt : std::optional<std::string>("file too large (over 9 bytes)"));
    }
    // A file of exactly MAX_SCRIPT_BYTES '#' bytes is one comment line and loads. Growing it by
    // one byte, which resize_file fills with a zero byte, crosses the bound and is refused.
    const auto exactly = write("exact.sh", std::string(MAX_SCRIPT_BYTES, '#'));
    EXPECT_TRUE(parse_script_file(exactly).has_value());
    std::filesystem::resize_file(exactly, MAX_SCRIPT_BYTES + 1);
    EXPECT_FALSE(parse_script_file(exactly).has_value());
}

TEST_F(ScriptFile, LoadIntoTheFormReportsTheOutcome) {
    const std::string good = write("job.sbatch", "#SBATCH -J loaded\n#SBATCH --qos=q\necho\n").string();
    ComposerState s = new_composer_state();
    // On success load_script_file reports "Loaded " plus the path as given. It fills values from
    // the parse and turns each "extra." key into an ExtraParam with the prefix stripped.
    EXPECT_EQ(value_of(load_script_file(s, good)), "Loaded " + good);
    EXPECT_EQ(s.values.at("name"), "loaded");
    EXPECT_EQ(s.values.at("time"), "");  // the parser gives every form key
    EXPECT_EQ(s.extra_params, (std::vector<ExtraParam>{{"qos", "q"}}));

    // A copy of the values is kept so the failed load can be shown to leave the form untouched.
    const ParamMap before = s.values;
    const std::string missing = (dir_ / "nope.sbatch").string();
    EXPECT_EQ(error_of(load_script_file(s, missing)), "Cannot read file: No such file or directory (os error 2)");
    EXPECT_EQ(s.values, before);
}

TEST_F(ScriptFile, LoadingAScriptStartsFromAFreshForm) {
    const std::string path = write("job.sbatch", "#SBATCH -J loaded\n#SBATCH --qos=q\necho\n").string();
    ComposerState s = new_composer_state();
    // The form is first given srun mode, old extras, a key outside the form and a module. Loading
    // must drop all of these, so the state is rebuilt from the parse rather than merged with it.
    load_params(
        s, {{"mode", "srun"}, {"extra.comment", "old"}, {"extra.chdir", "/old"}, {"custom", "x"}, {"modules", "gcc"}});
    ASSERT_TRUE(load_script_file(s, path).has_value());
    EXPECT_EQ(s.extra_params, (std::vector<ExtraParam>{{"qos", "q"}}));
    EXPECT_EQ(s.values.count("custom"), 0u);
    EXPECT_EQ(s.values.at("modules"), "");
    EXPECT_FALSE(s.srun_mode);
    // No shebang was in the file, yet the preview starts with "#!/bin/bash". Directives come back
    // in long form and in parse order, followed by the exact blank-line layout before the body,
    // which this string pins down.
    EXPECT_EQ(s.preview.text(), "#!/bin/bash\n#SBATCH --job-name=loaded\n#SBATCH --qos=q\n\n\necho");
}

}  // namespace
}  // namespace kelvane
