// Reading an answer of lines while it comes in, its rows counted with it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "slurm_api/command.h"

namespace kelvane {

// Hands each whole line of a command's standard output (a line of
// text::split_lines) to a line reader of parsers.h while the answer comes
// in, on the runner's reader thread, and lets the text it read go: the
// answer then holds the rows built and the line under way, which the
// runner counts against its cap. A line that is not valid UTF-8 is read as
// the runner would rewrite it (U+FFFD in place of each invalid sequence).
// Once the rows and the text would pass the cap, no more lines are read
// and held() tells more than the cap, so that the runner stops the command
// as too large.
class LineAnswerBase : public OutputConsumer {
public:
    explicit LineAnswerBase(size_t cap) : cap_(cap) {}

    void take(std::string_view text, bool complete) final;
    bool checks_utf8() const final { return true; }
    bool found_valid_utf8() const final { return complete_; }
    size_t release() final;
    size_t held() const final;
    // Whether every line was read: false when the answer was cut, or the
    // reader could not take a piece (the rows are then not the answer).
    bool complete() const { return complete_; }
    // The most the text and the rows may take.
    size_t cap() const { return cap_; }

protected:
    ~LineAnswerBase() override = default;

private:
    // Reads one line, or ends the answer; false once the rows would pass
    // `most` bytes (the line is then read no further).
    virtual bool line(std::string_view line, size_t most) = 0;
    virtual bool end(size_t most) = 0;
    virtual size_t rows_held() const = 0;

    size_t cap_;
    size_t read_ = 0;  // bytes at the start of the text read as lines, not yet let go
    size_t seen_ = 0;  // bytes at the start of the text looked at for a line end
    bool complete_ = false;
    bool full_ = false;
    std::string lossy_;  // the line under way, rewritten
};

template <class Lines>
class LineAnswer final : public LineAnswerBase {
public:
    explicit LineAnswer(size_t cap = DEFAULT_OUTPUT_CAP) : LineAnswerBase(cap) {}
    Lines lines;

private:
    bool line(std::string_view text, size_t most) override {
        if (!room_for_a_row(most)) return false;
        if constexpr (requires { lines.most = most; }) lines.most = most;
        lines.line(text);
        return lines.held() <= most;
    }
    bool end(size_t most) override {
        if (!room_for_a_row(most)) return false;
        lines.end();
        return lines.held() <= most;
    }
    size_t rows_held() const override { return lines.held(); }
    // Whether a row may be added: a vector that grows holds its old room
    // and the new one (twice as large) at once.
    bool room_for_a_row(size_t most) const {
        const auto& rows = lines.rows;
        if (rows.size() < rows.capacity()) return true;
        return lines.held() + std::max<size_t>(1, 2 * rows.capacity()) * sizeof(rows[0]) <= most;
    }
};

// Runs argv with `answer` reading its standard output, at most its cap()
// bytes of text and rows. A command that ended by itself while the answer
// fell short (its reader could not take a piece) is reported as the
// runner's failure.
CommandOutput run_for_lines(const std::vector<std::string>& argv, uint64_t timeout_secs, LineAnswerBase& answer);

}  // namespace kelvane
