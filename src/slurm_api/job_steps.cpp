#include "slurm_api/job_steps.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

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
            slots_[slot_of(jobs[i].job_id, h)] = (h << 32) | uint64_t(i + 1);
        }
    }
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

// Whether two job ids may be one. An id whose leading number is above
// every number before is new (an id has one leading number); only when
// some id is not is the answer worked out from the ids' hashes, sorted
// side by side (a repeated hash of two different ids is very rare, and
// only costs the general way).
class RepeatCheck {
public:
    explicit RepeatCheck(size_t most) { hashes_.reserve(most); }
    void add(std::string_view id) {
        hashes_.push_back(fnv1a(id));
        uint64_t n = 0;
        size_t digits = 0;
        while (digits < id.size() && digits < 19 && id[digits] >= '0' && id[digits] <= '9')
            n = n * 10 + uint64_t(id[digits++] - '0');
        if (digits == 0 || (seen_any_ && n <= highest_)) uncertain_ = true;
        highest_ = std::max(highest_, n);
        seen_any_ = true;
    }
    bool may_repeat() {
        if (!uncertain_) return false;
        std::sort(hashes_.begin(), hashes_.end());
        return std::adjacent_find(hashes_.begin(), hashes_.end()) != hashes_.end();
    }

private:
    std::vector<uint64_t> hashes_;
    uint64_t highest_ = 0;
    bool seen_any_ = false;
    bool uncertain_ = false;
};

std::vector<HistoryRow> history_from_sacct(std::string_view text) {
    // Slurm lists each job followed by its steps: with no job id twice, a
    // step then belongs to the row just before it, and is folded in at
    // once, while that row is still in the cache. Any other text is folded
    // the general way.
    const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    std::vector<HistoryRow> jobs;
    jobs.reserve(lines);
    RepeatCheck ids(lines);
    bool in_order = true;
    for_each_line(text, [&](std::string_view line) {
        HistoryFields f;
        if (!in_order || !split_history_line(line, f)) return;
        if (!is_step(f[0])) {
            ids.add(f[0]);
            jobs.push_back(history_row(f));
        } else {
            in_order = !jobs.empty() && parent_id(f[0]) == jobs.back().job_id;
            if (in_order) apply_step(jobs.back(), {f[0], f[5], f[6]});
        }
    });
    if (in_order && !ids.may_repeat()) return jobs;
    return merge_job_steps(parse_history_rows(text));
}

}  // namespace kelvane
