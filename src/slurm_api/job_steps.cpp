#include "slurm_api/job_steps.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "slurm_api/parsers.h"
#include "text/text.h"
#include "values/values.h"

namespace kelvane {
namespace {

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
            const std::string_view id = jobs[i].job_id();
            const uint64_t h = fnv1a(id) >> 32;
            uint64_t& slot = slots_[slot_of(id, h)];
            repeats_ = repeats_ || slot != 0;
            slot = (h << 32) | uint64_t(i + 1);
        }
    }
    // Whether two rows have one id.
    bool has_repeats() const { return repeats_; }
    // The index of the (later) job with this id.
    std::optional<size_t> find(std::string_view id) const {
        const uint64_t at = slots_[slot_of(id, fnv1a(id) >> 32)] & 0xFFFFFFFFu;
        return at ? std::optional<size_t>(at - 1) : std::nullopt;
    }

private:
    // The slot holding `id`, or the empty one where it would go.
    size_t slot_of(std::string_view id, uint64_t h) const {
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const uint64_t slot = slots_[i];
            if (!slot) return i;
            if (slot >> 32 == h && jobs_[(slot & 0xFFFFFFFFu) - 1].job_id() == id) return i;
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

// A memory figure in KiB; none for one that does not read, or reads as NaN,
// which no figure is larger or smaller than.
std::optional<double> figure(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto kib = mem_kib(text);
    if (kib && std::isnan(*kib)) return std::nullopt;
    return kib;
}

std::string_view parent_id(std::string_view step_id) { return step_id.substr(0, step_id.find('.')); }

bool is_step(std::string_view job_id) { return job_id.find('.') != std::string_view::npos; }

// What steps give their job, taken in their order: the first non-blank CPU
// time and the first of the largest memory figures. Given one after the
// other or all at once, the job ends the same: a job keeps its own CPU time
// unless it is blank, and its own figure unless a step's is larger.
// A step's CPU time is taken while none was (`have` empty) and it is not
// blank; its memory figure when it is larger than the one so far.
bool takes_cpu(std::string_view have, std::string_view step) { return have.empty() && !is_blank(step); }
bool takes_figure(std::optional<double> have, std::optional<double> step) { return step && (!have || *step > *have); }

struct Gift {
    std::string_view cpu;  // empty: none
    std::string_view rss;  // the figure's text (empty when `kib` is none)
    std::optional<double> kib;

    void add(std::string_view step_cpu, std::string_view step_rss, std::optional<double> step_kib) {
        if (takes_cpu(cpu, step_cpu)) cpu = step_cpu;
        if (takes_figure(kib, step_kib)) {
            rss = step_rss;
            kib = step_kib;
        }
    }
    void add(const Gift& later) { add(later.cpu, later.rss, later.kib); }
};

// A job's TotalCPU and MaxRSS once its steps' gift is applied, and which of
// the two came from the steps.
struct Folded {
    std::string_view cpu, rss;
    bool cpu_given = false, rss_given = false;
};

Folded fold(std::string_view cpu, std::string_view rss, const Gift& gift) {
    Folded f{cpu, rss};
    if (!gift.cpu.empty() && is_blank(cpu)) {
        f.cpu = gift.cpu;
        f.cpu_given = true;
    }
    if (gift.kib && takes_figure(figure(rss), gift.kib)) {
        f.rss = gift.rss;
        f.rss_given = true;
    }
    return f;
}

// The row with its TotalCPU and MaxRSS replaced; the row itself when they
// are the texts it has.
HistoryRow with_folded(const HistoryRow& row, const Folded& f, HistoryRowArena& arena) {
    if (f.cpu == row.total_cpu() && f.rss == row.max_rss()) return row;
    HistoryRow::Fields fields = row.fields();
    fields[5] = f.cpu;
    fields[6] = f.rss;
    return arena.make(fields);
}

}  // namespace

std::vector<HistoryRow> merge_job_steps(std::vector<HistoryRow> rows) {
    struct Step {
        std::string_view job_id, total_cpu, max_rss;
    };
    std::vector<HistoryRow> jobs;
    std::vector<Step> steps;  // into `rows`, whose step rows stay in place
    jobs.reserve(rows.size());
    for (HistoryRow& row : rows) {
        if (is_step(row.job_id())) steps.push_back({row.job_id(), row.total_cpu(), row.max_rss()});
        else jobs.push_back(std::move(row));
    }
    if (steps.empty()) return jobs;
    const JobIndex index(jobs);
    std::vector<Gift> gifts(jobs.size());
    for (const Step& step : steps)
        if (const auto job = index.find(parent_id(step.job_id)))
            gifts[*job].add(step.total_cpu, step.max_rss, figure(step.max_rss));
    HistoryRowArena arena;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const HistoryRow& job = jobs[i];
        jobs[i] = with_folded(job, fold(job.total_cpu(), job.max_rss(), gifts[i]), arena);
    }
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
// for every line with eight fields or more. The line's first separator and
// its latest few are kept: only the name may hold "|".
template <class Each>
void for_each_history_line(std::string_view text, Each each) {
    constexpr size_t TAIL = HISTORY_FIELDS_AFTER_NAME;
    std::array<size_t, TAIL> latest{};  // a ring: `next` is the oldest of the last TAIL
    size_t next = 0, seps = 0, first = 0, line = 0;
    HistoryFields f;
    const auto end_line = [&](size_t end) {
        size_t stop = end;
        if (stop > line && text[stop - 1] == '\r') --stop;
        if (seps > TAIL) {
            f[0] = trim_field(text.substr(line, first - line));
            size_t from = first + 1;
            for (size_t k = 0; k < TAIL; ++k) {
                const size_t sep = latest[(next + k) % TAIL];
                f[k + 1] = trim_field(text.substr(from, sep - from));
                from = sep + 1;
            }
            f[TAIL + 1] = trim_field(text.substr(from, stop - from));
            each(f);
        }
        seps = next = 0;
        line = end + 1;
    };
    for_each_separator(text, [&](size_t i) {
        if (text[i] == '\n') {
            end_line(i);
            return;
        }
        if (seps++ == 0) first = i;
        latest[next] = i;
        next = next + 1 == TAIL ? 0 : next + 1;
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

// Writes a number 7 bits a byte, the low ones first (the high bit says
// that more follow): a byte for most.
void put_number(std::string& out, size_t n) {
    for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    out.push_back(static_cast<char>(n));
}

// Reads back a number put_number wrote at the start of `rest`.
size_t take_number(std::string_view& rest) {
    size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(rest.front());
        rest.remove_prefix(1);
        n |= size_t{b & 0x7Fu} << shift;
        if (!(b & 0x80)) return n;
    }
}

// A text with its length before it.
void put_text(std::string& out, std::string_view text) {
    put_number(out, text.size());
    out.append(text);
}

std::string_view take_text(std::string_view& rest) {
    const size_t n = take_number(rest);
    const std::string_view text = rest.substr(0, n);
    rest.remove_prefix(n);
    return text;
}

// A step that did not follow its job: the number of job lines before it,
// its id, CPU time and MaxRSS.
struct LateStep {
    size_t jobs_before = 0;
    std::string_view id, cpu, rss;
};

// Late steps written one after the other into blocks that neither move nor
// grow once made (a step stays in one block): what they hold is what they
// count, and no block is ever copied into a larger one.
class LateSteps {
public:
    static constexpr size_t BLOCK = size_t{1} << 20;

    bool empty() const { return blocks_.empty(); }
    size_t held() const { return held_ + blocks_.capacity() * sizeof(std::string) + entry_.capacity(); }
    void clear() {
        std::vector<std::string>().swap(blocks_);
        std::string().swap(entry_);
        held_ = 0;
    }
    void add(size_t jobs_before, std::string_view id, std::string_view cpu, std::string_view rss) {
        entry_.clear();
        put_number(entry_, jobs_before);
        put_text(entry_, id);
        put_text(entry_, cpu);
        put_text(entry_, rss);
        if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < entry_.size()) {
            blocks_.emplace_back().reserve(std::max(BLOCK, entry_.size()));
            held_ += blocks_.back().capacity();
        }
        blocks_.back().append(entry_);
        if (entry_.capacity() > 4096) std::string().swap(entry_);
    }

    // Reads the steps back in their order.
    class Cursor {
    public:
        explicit Cursor(const LateSteps& steps) : blocks_(steps.blocks_) { advance(); }
        // The next step; none after the last.
        const LateStep* peek() const { return at_end_ ? nullptr : &step_; }
        void advance() {
            while (rest_.empty() && block_ < blocks_.size()) rest_ = blocks_[block_++];
            at_end_ = rest_.empty();
            if (at_end_) return;
            step_.jobs_before = take_number(rest_);
            step_.id = take_text(rest_);
            step_.cpu = take_text(rest_);
            step_.rss = take_text(rest_);
        }

    private:
        const std::vector<std::string>& blocks_;
        size_t block_ = 0;
        std::string_view rest_;
        LateStep step_;
        bool at_end_ = false;
    };

private:
    std::vector<std::string> blocks_;
    size_t held_ = 0;    // the blocks' room
    std::string entry_;  // the step being written
};

}  // namespace

struct HistoryReader::State {
    HistoryRowArena arena;
    std::vector<HistoryRow> jobs;  // the jobs before the open one, their steps so far folded in

    // The job whose steps may still follow: its texts, copied (the answer's
    // text goes), and what those steps gave so far.
    bool open = false;
    std::string open_texts;
    std::array<uint32_t, HistoryRow::FIELDS> open_ends{};
    std::string gift_cpu, gift_rss;
    std::optional<double> gift_kib;

    // For each job of `jobs`, in their order, what folding its steps hid,
    // for the rare answer folded again at the end: the CPU time and MaxRSS
    // its row does not show (its own where a step's replaced it, else its
    // steps'). A few bytes a job, read back in order (HiddenCursor): a byte
    // of flags, then each hidden text unlike the one shown, its length
    // first (see put_text).
    std::string hidden;
    static constexpr unsigned CPU_GIVEN = 1, RSS_GIVEN = 2, CPU_KEPT = 4, RSS_KEPT = 8;

    LateSteps late;  // steps that did not follow their job, in order

    size_t read = 0;           // bytes of the text taken (whole lines)
    size_t seen = 0;           // bytes looked at for a line end (read or more)
    bool complete = false;     // the last piece came
    bool valid_utf8 = true;    // every piece was valid UTF-8
    bool let_go = false;       // text was released
    bool ids_in_order = true;  // every job id's number above the ones before
    uint64_t highest = 0;      // the largest leading number of a job id
    size_t last_jobs = 0;      // jobs of the last answer: the room taken for the next
    std::string lossy;         // a piece with invalid UTF-8, rewritten

    std::string_view open_field(size_t i) const {
        const uint32_t begin = i ? open_ends[i - 1] : 0;
        return std::string_view(open_texts).substr(begin, open_ends[i] - begin);
    }

    size_t job_lines() const { return jobs.size() + (open ? 1 : 0); }

    // Lets go of everything an answer built (its rows included).
    void forget_answer() {
        arena.reset();
        arena.restart_count();
        // Swapped with empty ones: assigning {} keeps their room.
        std::vector<HistoryRow>().swap(jobs);
        late.clear();
        std::string().swap(hidden);
        open = false;
        complete = false;
    }

    void line(const HistoryFields& f) {
        if (!is_step(f[0])) {
            close_job();
            open_job(f);
        } else if (open && parent_id(f[0]) == open_field(0)) {
            if (takes_cpu(gift_cpu, f[5])) gift_cpu = f[5];
            const auto kib = figure(f[6]);
            if (takes_figure(gift_kib, kib)) {
                gift_rss = f[6];
                gift_kib = kib;
            }
        } else {
            late.add(job_lines(), f[0], f[5], f[6]);
        }
    }

    void open_job(const HistoryFields& f) {
        // An id whose leading number is above every number before is new
        // (an id has one leading number).
        const auto n = leading_number(f[0]);
        if (!n || (job_lines() != 0 && *n <= highest)) ids_in_order = false;
        if (n) highest = std::max(highest, *n);
        open_texts.clear();
        for (size_t i = 0; i < f.size(); ++i) {
            open_texts.append(f[i]);
            open_ends[i] = uint32_t(open_texts.size());
        }
        gift_cpu.clear();
        gift_rss.clear();
        gift_kib.reset();
        open = true;
    }

    void close_job() {
        if (!open) return;
        open = false;
        HistoryRow::Fields fields;
        for (size_t i = 0; i < fields.size(); ++i) fields[i] = open_field(i);
        const Gift gift{gift_cpu, gift_rss, gift_kib};
        const Folded folded = fold(fields[5], fields[6], gift);
        const std::string_view hidden_cpu = folded.cpu_given ? fields[5] : gift.cpu;
        const std::string_view hidden_rss = folded.rss_given ? fields[6] : gift.rss;
        const size_t flags_at = hidden.size();
        hidden.push_back('\0');
        unsigned flags = (folded.cpu_given ? CPU_GIVEN : 0) | (folded.rss_given ? RSS_GIVEN : 0);
        if (hidden_cpu != folded.cpu) {
            flags |= CPU_KEPT;
            put_text(hidden, hidden_cpu);
        }
        if (hidden_rss != folded.rss) {
            flags |= RSS_KEPT;
            put_text(hidden, hidden_rss);
        }
        hidden[flags_at] = static_cast<char>(flags);
        fields[5] = folded.cpu;
        fields[6] = folded.rss;
        jobs.push_back(arena.make(fields));
    }

    // A job's own CPU time and MaxRSS, and what its steps gave it.
    struct Parts {
        std::string_view cpu, rss;
        Gift gift;
    };
    // Reads `hidden` back, job after job.
    struct HiddenCursor {
        std::string_view rest;

        Parts next(const HistoryRow& row) {
            const auto flags = static_cast<unsigned char>(rest.front());
            rest.remove_prefix(1);
            const std::string_view cpu = flags & CPU_KEPT ? take_text(rest) : row.total_cpu();
            const std::string_view rss = flags & RSS_KEPT ? take_text(rest) : row.max_rss();
            Parts p;
            p.cpu = flags & CPU_GIVEN ? cpu : row.total_cpu();
            p.gift.cpu = flags & CPU_GIVEN ? row.total_cpu() : cpu;
            p.rss = flags & RSS_GIVEN ? rss : row.max_rss();
            p.gift.rss = flags & RSS_GIVEN ? row.max_rss() : rss;
            p.gift.kib = figure(p.gift.rss);
            return p;
        }
    };

    // Folds every step into the later job of its id, in the order of the
    // lines: the gift of each job's own steps where its line was, the late
    // steps where theirs were. Only the rows that may change are looked at
    // again: the jobs of an id listed twice, and those a late step is for.
    void fold_again() {
        const JobIndex index(jobs);
        // Per job: UNCHANGED, EARLIER (of two with one id: its own texts
        // again) or 1 + the place of its gift.
        constexpr uint32_t UNCHANGED = 0, EARLIER = UINT32_MAX;
        std::vector<uint32_t> slot(jobs.size(), UNCHANGED);
        std::vector<Gift> gifts;
        const auto gift_of = [&](size_t job) -> Gift& {
            if (slot[job] == UNCHANGED) {
                gifts.emplace_back();
                slot[job] = uint32_t(gifts.size());
            }
            return gifts[slot[job] - 1];
        };
        for (size_t i = 0; i < jobs.size(); ++i)
            if (const size_t later = *index.find(jobs[i].job_id()); later != i) {
                slot[i] = EARLIER;
                (void)gift_of(later);
            }
        for (LateSteps::Cursor c(late); const LateStep* l = c.peek(); c.advance())
            if (const auto job = index.find(parent_id(l->id))) (void)gift_of(*job);

        LateSteps::Cursor steps(late);
        const auto late_before = [&](size_t job_line) {
            for (const LateStep* l; (l = steps.peek()) && l->jobs_before <= job_line; steps.advance())
                if (const auto job = index.find(parent_id(l->id))) gift_of(*job).add(l->cpu, l->rss, figure(l->rss));
        };
        HiddenCursor gifted{hidden};
        for (size_t i = 0; i < jobs.size(); ++i) {
            late_before(i);
            const Gift steps_gave = gifted.next(jobs[i]).gift;
            if (const size_t later = *index.find(jobs[i].job_id()); slot[later] != UNCHANGED)
                gift_of(later).add(steps_gave);
        }
        late_before(SIZE_MAX);
        // The gifts' texts may be in the rows replaced: those are kept
        // until the last is folded.
        std::vector<HistoryRow> replaced;
        HiddenCursor own{hidden};
        for (size_t i = 0; i < jobs.size(); ++i) {
            const Parts p = own.next(jobs[i]);
            if (slot[i] == UNCHANGED) continue;
            HistoryRow row = with_folded(
                jobs[i], slot[i] == EARLIER ? Folded{p.cpu, p.rss} : fold(p.cpu, p.rss, gifts[slot[i] - 1]), arena);
            replaced.push_back(std::exchange(jobs[i], std::move(row)));
        }
    }

    void read_lines(std::string_view piece) {
        const auto each = [&](const HistoryFields& f) { line(f); };
        if (simdjson::validate_utf8(piece.data(), piece.size())) {
            for_each_history_line(piece, each);
            return;
        }
        // Rare: what the runner would have made of it. A line ends at an
        // ASCII byte, which ends any sequence, so the piece's lines come
        // out as the whole text's would.
        valid_utf8 = false;
        lossy = text::lossy_utf8(piece);
        for_each_history_line(lossy, each);
        lossy = {};
    }
};

HistoryReader::HistoryReader() : s_(std::make_unique<State>()) {}
HistoryReader::~HistoryReader() = default;

void HistoryReader::start() {
    State& s = *s_;
    const size_t room = s.last_jobs + s.last_jobs / 16 + 64;
    s.forget_answer();
    s.jobs.reserve(room);
    s.read = 0;
    s.seen = 0;
    s.valid_utf8 = true;
    s.let_go = false;
    s.ids_in_order = true;
    s.highest = 0;
}

void HistoryReader::take(std::string_view text, bool complete) {
    State& s = *s_;
    // Nothing more once the command was stopped: its answer is not read.
    if (s.complete || s.seen > text.size() || stopped()) return;
    size_t upto = text.size();
    if (!complete) {
        // Only the bytes that came since the last look (never before
        // read): a long text without a line end is looked at once.
        const size_t newline = text.substr(s.seen).rfind('\n');
        const size_t from = s.seen;
        s.seen = text.size();
        if (newline == std::string_view::npos) return;
        upto = from + newline + 1;
    }
    s.read_lines(text.substr(s.read, upto - s.read));
    s.read = upto;
    s.complete = complete;
}

bool HistoryReader::found_valid_utf8() const { return s_->complete && s_->valid_utf8; }

size_t HistoryReader::held() const {
    const State& s = *s_;
    return s.arena.made() + s.jobs.capacity() * sizeof(HistoryRow) + s.hidden.capacity() + s.late.held() +
           s.open_texts.capacity() + s.lossy.capacity();
}

size_t HistoryReader::release() {
    State& s = *s_;
    const size_t n = s.read;
    s.read = 0;
    s.seen -= n;
    s.let_go = s.let_go || n != 0;
    return n;
}

std::optional<std::vector<HistoryRow>> HistoryReader::finish(std::string_view text) {
    State& s = *s_;
    if (!s.complete) {
        if (s.let_go) {
            drop();
            return std::nullopt;
        }
        // A piece could not be taken: the runner kept the whole text.
        start();
        take(text, true);
    }
    s.close_job();
    if (!s.late.empty() || (!s.ids_in_order && JobIndex(s.jobs).has_repeats())) s.fold_again();
    std::vector<HistoryRow> rows = std::move(s.jobs);
    s.forget_answer();
    s.last_jobs = rows.size();
    return rows;
}

void HistoryReader::drop() {
    State& s = *s_;
    s.forget_answer();
    s.let_go = false;
    s.read = s.seen = 0;
}

std::vector<HistoryRow> history_from_sacct(std::string_view text) {
    HistoryReader reader;
    reader.start();
    reader.take(text, true);
    return *reader.finish(text);
}

}  // namespace kelvane
