#include "slurm_api/job_steps.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "slurm_api/parsers.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {
namespace {

// What a step gives its job.
struct Step {
    std::string_view job_id, total_cpu, max_rss;
};

uint64_t fnv1a(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// Job rows by id, the later of two with one id kept: open addressing over
// a table of at least twice as many slots as jobs (a month of accounting
// holds a hundred thousand jobs). A slot holds a row's index and its id's
// hash, so that rows are read only when the hashes agree.
class JobIndex {
public:
    explicit JobIndex(const std::vector<HistoryRow>& jobs) : jobs_(jobs) {
        const size_t slots = std::bit_ceil(jobs.size() * 2 + 2);
        slots_.assign(slots, 0);
        mask_ = slots - 1;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const uint64_t h = fnv1a(jobs[i].job_id) >> 32;
            uint64_t& slot = slots_[slot_of(jobs[i].job_id, h)];
            repeats_ = repeats_ || slot != 0;
            slot = (h << 32) | uint64_t(i + 1);
        }
    }
    // Whether two rows have one id.
    bool has_repeats() const { return repeats_; }
    HistoryRow* find(std::string_view id, std::vector<HistoryRow>& jobs) const {
        const uint64_t at = slots_[slot_of(id, fnv1a(id) >> 32)] & 0xFFFFFFFFu;
        return at ? &jobs[at - 1] : nullptr;
    }

private:
    // The slot holding `id`, or the empty one where it would go.
    size_t slot_of(std::string_view id, uint64_t h) const {
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (!slot) return i;
            if (slot >> 32 == h && jobs_[(slot & 0xFFFFFFFFu) - 1].job_id == id) return i;
        }
    }

    const std::vector<HistoryRow>& jobs_;
    std::vector<uint64_t> slots_;  // hash << 32 | (row index + 1); 0 is empty
    size_t mask_ = 0;
    bool repeats_ = false;
};

// Empty after trimming; quick for the usual text that starts with a
// printable ASCII character.
bool is_blank(std::string_view s) {
    if (s.empty()) return true;
    if (static_cast<unsigned char>(s.front()) - 0x21u < 0x5Fu) return false;
    return text::trim(s).empty();
}

std::string_view parent_id(std::string_view step_id) { return step_id.substr(0, step_id.find('.')); }

void apply_step(HistoryRow& job, const Step& step) {
    if (auto step_kib = mem_kib(step.max_rss)) {
        auto job_kib = mem_kib(job.max_rss);
        if (!job_kib || *step_kib > *job_kib) job.max_rss = std::string(step.max_rss);
    }
    if (is_blank(job.total_cpu) && !is_blank(step.total_cpu)) job.total_cpu = std::string(step.total_cpu);
}

void fold_steps(std::vector<HistoryRow>& jobs, const std::vector<Step>& steps) {
    if (steps.empty()) return;
    const JobIndex index(jobs);
    for (const Step& step : steps)
        if (HistoryRow* job = index.find(parent_id(step.job_id), jobs)) apply_step(*job, step);
}

bool is_step(std::string_view job_id) { return job_id.find('.') != std::string_view::npos; }

}  // namespace

std::vector<HistoryRow> merge_job_steps(std::vector<HistoryRow> rows) {
    std::vector<HistoryRow> jobs;
    std::vector<Step> steps;  // into `rows`, whose step rows stay in place
    jobs.reserve(rows.size());
    for (HistoryRow& row : rows) {
        if (is_step(row.job_id)) steps.push_back({row.job_id, row.total_cpu, row.max_rss});
        else jobs.push_back(std::move(row));
    }
    fold_steps(jobs, steps);
    return jobs;
}

namespace {

// Calls each(i) for every '|' and '\n' of the text, in order: sixteen
// bytes at a time where the processor allows, since a line's fields are
// short and a whole month of them is ten megabytes.
template <class Each>
void for_each_separator(std::string_view text, Each each) {
    const char* p = text.data();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i bar = _mm_set1_epi8('|');
    const __m128i newline = _mm_set1_epi8('\n');
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, bar), _mm_cmpeq_epi8(v, newline));
        auto found = static_cast<uint32_t>(_mm_movemask_epi8(hits));
        for (; found; found &= found - 1) each(i + size_t(std::countr_zero(found)));
    }
#endif
    for (; i < text.size(); ++i)
        if (p[i] == '|' || p[i] == '\n') each(i);
}

// for_each_line and split_history_line in one pass over the bytes: each(f)
// for every line with eight fields or more.
template <class Each>
void for_each_history_line(std::string_view text, Each each) {
    HistoryFields f;
    size_t field = 0, start = 0, line = 0;
    const auto end_line = [&](size_t end) {
        size_t stop = end;
        if (stop > line && text[stop - 1] == '\r') --stop;
        if (field + 1 == f.size()) f[field++] = trim_field(text.substr(start, stop - start));
        if (field == f.size()) each(f);
        field = 0;
        start = line = end + 1;
    };
    for_each_separator(text, [&](size_t i) {
        if (text[i] == '\n') {
            end_line(i);
        } else if (field < f.size()) {
            f[field++] = trim_field(text.substr(start, i - start));
            start = i + 1;
        }
    });
    if (line < text.size()) end_line(text.size());
}

// The number an id starts with (at most 19 digits), or none.
std::optional<uint64_t> leading_number(std::string_view id) {
    uint64_t n = 0;
    size_t digits = 0;
    while (digits < id.size() && digits < 19 && id[digits] >= '0' && id[digits] <= '9')
        n = n * 10 + uint64_t(id[digits++] - '0');
    return digits ? std::optional<uint64_t>(n) : std::nullopt;
}

}  // namespace

void HistoryReader::start() {
    const size_t room = last_jobs_ + last_jobs_ / 16 + 64;
    jobs_.clear();
    jobs_.reserve(room);
    read_ = 0;
    seen_ = 0;
    complete_ = false;
    in_order_ = true;
    ids_in_order_ = true;
    highest_ = 0;
}

void HistoryReader::add_line(const HistoryFields& f) {
    if (!is_step(f[0])) {
        // An id whose leading number is above every number before is new
        // (an id has one leading number).
        const auto n = leading_number(f[0]);
        if (!n || (!jobs_.empty() && *n <= highest_)) ids_in_order_ = false;
        if (n) highest_ = std::max(highest_, *n);
        // Built in place: the conversion's result is the new element.
        struct Row {
            const HistoryFields& f;
            operator HistoryRow() const { return history_row(f); }
        };
        jobs_.emplace_back(Row{f});
    } else {
        in_order_ = !jobs_.empty() && parent_id(f[0]) == jobs_.back().job_id;
        if (in_order_) apply_step(jobs_.back(), {f[0], f[5], f[6]});
    }
}

void HistoryReader::take(std::string_view text, bool complete) {
    if (!in_order_ || seen_ > text.size()) return;
    size_t upto = text.size();
    if (!complete) {
        // Only the bytes that came since the last look (never before
        // read_): a long text without a line end is looked at once.
        const size_t newline = text.substr(seen_).rfind('\n');
        const size_t from = seen_;
        seen_ = text.size();
        if (newline == std::string_view::npos) return;
        upto = from + newline + 1;
    }
    for_each_history_line(text.substr(read_, upto - read_), [&](const HistoryFields& f) {
        if (in_order_) add_line(f);
    });
    read_ = upto;
    complete_ = complete;
}

std::vector<HistoryRow> HistoryReader::finish(std::string_view text) {
    if (in_order_ && (!complete_ || read_ != text.size())) {
        // Some piece never came (the runner rewrote invalid UTF-8, or a
        // piece could not be taken): read the whole text again.
        start();
        take(text, true);
    }
    std::vector<HistoryRow> rows;
    if (in_order_ && (ids_in_order_ || !JobIndex(jobs_).has_repeats())) rows = std::move(jobs_);
    else rows = merge_job_steps(parse_history_rows(text));
    jobs_ = {};
    last_jobs_ = rows.size();
    return rows;
}

std::vector<HistoryRow> history_from_sacct(std::string_view text) {
    HistoryReader reader;
    reader.start();
    reader.take(text, true);
    return reader.finish(text);
}

}  // namespace kelvane
