/*
 * Feeds a command's streamed output to a line reader as whole lines, keeping the byte budget and
 * UTF-8 rewriting in step with what the runner holds. The runner calls take, release and held in
 * turn.
 */
#include "slurm_api/line_answer.h"

#include <simdjson.h>

#include "slurm_api/parsers.h"
#include "text/text.h"

namespace kelvane {

void LineAnswerBase::take(std::string_view text, bool complete) {
    if (complete_ || full_ || seen_ > text.size()) return;
    size_t upto = text.size();
    // Only the new bytes are searched for a line end, and only up to just past the last one.
    // Example: seen_ 3 and new bytes "c\n" give upto 5.
    if (!complete) {
        // Only the bytes that came since the last look: a long text without
        // a line end is looked at once.
        const size_t newline = text.substr(seen_).rfind('\n');
        const size_t from = seen_;
        seen_ = text.size();
        if (newline == std::string_view::npos) return;
        upto = from + newline + 1;
    }
    const std::string_view lines = text.substr(read_, upto - read_);
    const bool valid = simdjson::validate_utf8(lines.data(), lines.size());
    // This is the room left for rows once the text itself is counted; it is 0 when the text
    // already fills the cap.
    const size_t most = cap_ > text.size() ? cap_ - text.size() : 0;
    for_each_line(lines, [&](std::string_view one) {
        if (full_) return;
        if (!valid && !text::is_valid_utf8(one)) one = lossy_ = text::lossy_utf8(one);
        full_ = !line(one, most > lossy_.capacity() ? most - lossy_.capacity() : 0);
    });
    read_ = upto;
    if (!complete || full_) return;
    full_ = !end(most > lossy_.capacity() ? most - lossy_.capacity() : 0);
    complete_ = !full_;
}

size_t LineAnswerBase::release() {
    const size_t n = read_;
    read_ = 0;
    // The next text begins after the released bytes, so both marks move back by the same amount.
    seen_ -= n;
    return n;
}

// Once full, this is above the cap, so the runner stops the command.
size_t LineAnswerBase::held() const { return full_ ? cap_ + 2 : rows_held() + lossy_.capacity(); }

CommandOutput run_for_lines(const std::vector<std::string>& argv, uint64_t timeout_secs, LineAnswerBase& answer) {
    OutputBuffer buffer;
    CommandOutput out = run_with_timeout(argv, timeout_secs, buffer, &answer, answer.cap());
    if (!answer.complete() && !ended_by_runner(out))
        return runner_failure(argv.empty() ? std::string() : argv[0] + ": out of memory for its output, stopped");
    return out;
}

}  // namespace kelvane
