#include "slurm_api/json_split.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KELVANE_SPLIT_AVX2 1  // AVX2 and AVX-512 versions, chosen at run time
#endif

namespace kelvane {
namespace {

using split_blocks::BlockMasks;
using split_blocks::Classifier;

constexpr size_t BLOCK = split_blocks::BLOCK;
// Blocks classified at a time (4 KB).
constexpr size_t RUN = 64;

// '[' and '{', ']' and '}' differ only in the 0x20 bit.
constexpr char FOLD = 0x20;

// One byte at a time: the reference the others are tested against, and
// the classifier of machines without SSE2.
void classify_run_scalar(const unsigned char* p, size_t blocks, BlockMasks* out) {
    for (size_t b = 0; b < blocks; ++b, p += BLOCK) {
        BlockMasks m;
        for (size_t i = 0; i < BLOCK; ++i) {
            const uint64_t bit = uint64_t{1} << i;
            const unsigned char c = p[i];
            if (c == '"') m.quote |= bit;
            else if (c == '\\') m.backslash |= bit;
            else if ((c | FOLD) == '{') m.open |= bit;
            else if ((c | FOLD) == '}') m.close |= bit;
        }
        out[b] = m;
    }
}

uint64_t comma_mask_scalar(const unsigned char* p) {
    uint64_t m = 0;
    for (size_t i = 0; i < BLOCK; ++i)
        if (p[i] == ',') m |= uint64_t{1} << i;
    return m;
}

#if defined(__SSE2__)
uint64_t sse2_bits(__m128i eq, int k) { return uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(eq))) << (16 * k); }

// 16 bytes at a time: every x86-64 machine has SSE2.
void classify_run_sse2(const unsigned char* p, size_t blocks, BlockMasks* out) {
    for (size_t b = 0; b < blocks; ++b, p += BLOCK) {
        BlockMasks m;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(FOLD));
            m.quote |= sse2_bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), k);
            m.backslash |= sse2_bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), k);
            m.open |= sse2_bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')), k);
            m.close |= sse2_bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('}')), k);
        }
        out[b] = m;
    }
}

uint64_t comma_mask_sse2(const unsigned char* p) {
    uint64_t m = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        m |= sse2_bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), k);
    }
    return m;
}

// The classifier of a single block (the text's last, padded) and the
// commas of a block, on any machine.
void classify_one(const unsigned char* p, BlockMasks* out) { classify_run_sse2(p, 1, out); }
uint64_t comma_mask(const unsigned char* p) { return comma_mask_sse2(p); }
#else
void classify_one(const unsigned char* p, BlockMasks* out) { classify_run_scalar(p, 1, out); }
uint64_t comma_mask(const unsigned char* p) { return comma_mask_scalar(p); }
#endif

#ifdef KELVANE_SPLIT_AVX2
__attribute__((target("avx2"))) uint64_t avx2_bits(__m256i lo, __m256i hi, __m256i c) {
    const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, c)));
    const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, c)));
    return uint64_t(low) | (uint64_t(high) << 32);
}

// 32 bytes at a time, on machines that have AVX2.
__attribute__((target("avx2"))) void classify_run_avx2(const unsigned char* p, size_t blocks, BlockMasks* out) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i fold = _mm256_set1_epi8(FOLD);
    const __m256i open = _mm256_set1_epi8('{');
    const __m256i close = _mm256_set1_epi8('}');
    for (size_t b = 0; b < blocks; ++b, p += BLOCK) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i lo_folded = _mm256_or_si256(lo, fold);
        const __m256i hi_folded = _mm256_or_si256(hi, fold);
        out[b].quote = avx2_bits(lo, hi, quote);
        out[b].backslash = avx2_bits(lo, hi, backslash);
        out[b].open = avx2_bits(lo_folded, hi_folded, open);
        out[b].close = avx2_bits(lo_folded, hi_folded, close);
    }
}

// And 64 bytes at a time, with one comparison each, where AVX-512 is there.
__attribute__((target("avx512bw"))) void classify_run_avx512(const unsigned char* p, size_t blocks, BlockMasks* out) {
    const __m512i quote = _mm512_set1_epi8('"');
    const __m512i backslash = _mm512_set1_epi8('\\');
    const __m512i fold = _mm512_set1_epi8(FOLD);
    const __m512i open = _mm512_set1_epi8('{');
    const __m512i close = _mm512_set1_epi8('}');
    for (size_t b = 0; b < blocks; ++b, p += BLOCK) {
        const __m512i v = _mm512_loadu_si512(p);
        const __m512i folded = _mm512_or_si512(v, fold);
        out[b].quote = _mm512_cmpeq_epi8_mask(v, quote);
        out[b].backslash = _mm512_cmpeq_epi8_mask(v, backslash);
        out[b].open = _mm512_cmpeq_epi8_mask(folded, open);
        out[b].close = _mm512_cmpeq_epi8_mask(folded, close);
    }
}
#endif

using ClassifyRun = void (*)(const unsigned char*, size_t, BlockMasks*);

ClassifyRun classify_run_of(Classifier kind) {
    switch (kind) {
        case Classifier::Scalar: return classify_run_scalar;
#if defined(__SSE2__)
        case Classifier::Sse2: return classify_run_sse2;
#endif
#ifdef KELVANE_SPLIT_AVX2
        case Classifier::Avx2: return classify_run_avx2;
        case Classifier::Avx512: return classify_run_avx512;
#endif
        default: return nullptr;
    }
}

ClassifyRun best_classify_run() {
    for (Classifier kind : {Classifier::Avx512, Classifier::Avx2, Classifier::Sse2})
        if (split_blocks::supported(kind)) return classify_run_of(kind);
    return classify_run_scalar;
}

// The characters that follow an unescaped backslash. `carry` says whether
// the block's first character is escaped, and is set for the next block.
// Backslashes are rare in Slurm's output, so they are walked one by one.
uint64_t escaped_chars(uint64_t backslash, uint64_t& carry) {
    uint64_t escaped = carry;
    carry = 0;
    while (backslash) {
        const int i = std::countr_zero(backslash);
        backslash &= backslash - 1;
        if ((escaped >> i) & 1) continue;  // an escaped backslash escapes nothing
        if (i == 63) carry = 1;
        else escaped |= uint64_t{1} << (i + 1);
    }
    return escaped;
}

// Bit i set when an odd number of bits at or below i are set.
uint64_t prefix_xor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// Bits from `from` up to, not including, `to` (both at most 64).
uint64_t bit_range(int from, int to) {
    const uint64_t below_to = to >= 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
    const uint64_t below_from = from >= 64 ? ~uint64_t{0} : (uint64_t{1} << from) - 1;
    return below_to & ~below_from;
}

// The first place at or after `from` in p[0, n) where `closing` ("\n",
// white space, "}") begins, or n. With AVX2, line breaks followed by a
// closing brace at the same distance are looked for 32 bytes at a time.
size_t find_closing_scalar(const char* p, size_t from, size_t n, std::string_view closing) {
    const size_t at = std::string_view(p, n).find(closing, from);
    return at == std::string_view::npos ? n : at;
}

#ifdef KELVANE_SPLIT_AVX2
__attribute__((target("avx2"))) size_t find_closing_avx2(const char* p, size_t from, size_t n,
                                                         std::string_view closing) {
    const size_t k = closing.size() - 1;
    const __m256i newline = _mm256_set1_epi8('\n');
    const __m256i brace = _mm256_set1_epi8('}');
    size_t i = from;
    for (; i + k + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + k));
        auto m = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, newline), _mm256_cmpeq_epi8(b, brace))));
        for (; m; m &= m - 1) {
            const size_t at = i + size_t(std::countr_zero(m));
            if (std::memcmp(p + at, closing.data(), closing.size()) == 0) return at;
        }
    }
    return find_closing_scalar(p, i, n, closing);
}
#endif

using FindClosing = size_t (*)(const char*, size_t, size_t, std::string_view);

FindClosing best_find_closing() {
#ifdef KELVANE_SPLIT_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return find_closing_avx2;
#endif
    return find_closing_scalar;
}

// The longest indentation an element is skipped for.
constexpr size_t MAX_INDENT = 64;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void RootArraySplitter::end_element(std::string_view text, size_t at) {
    // White space alone is no element: an empty array, or a stray comma
    // that the skeleton keeps (and its parse refuses).
    const size_t o = origin_;
    for (size_t i = element_begin_; i < at; ++i) {
        if (!is_json_space(text[i - o])) {
            skeleton_.append(text.substr(copied_ - o, element_begin_ - copied_));
            skeleton_ += '0';
            copied_ = at;
            failed_ = failed_ || !sink_(arrays_ - 1, text.substr(element_begin_ - o, at - element_begin_));
            return;
        }
    }
}

bool RootArraySplitter::start_skip(std::string_view text, size_t at) {
    const size_t o = origin_;
    size_t i = at;
    while (i > element_begin_ && at - i <= MAX_INDENT && (text[i - 1 - o] == ' ' || text[i - 1 - o] == '\t')) --i;
    if (i == element_begin_ || text[i - 1 - o] != '\n' || at - i > MAX_INDENT) return false;
    closing_.assign(text.substr(i - 1 - o, at - i + 1));
    closing_ += '}';
    skip_begin_ = skip_from_ = at + 1;
    skipping_ = true;
    return true;
}

std::optional<size_t> RootArraySplitter::finish_skip(std::string_view text, size_t end, bool complete) {
    static const FindClosing find_closing = best_find_closing();
    const size_t o = origin_;
    const size_t at = skip_from_ < end ? o + find_closing(text.data(), skip_from_ - o, end - o, closing_) : end;
    if (at < end) {
        skipping_ = false;
        return at + closing_.size();
    }
    // A closing line may begin in the last bytes and go on in the next piece.
    if (!complete) skip_from_ = std::max(skip_from_, end - std::min(end - o, closing_.size() - 1));
    return std::nullopt;
}

// A block where the depth comes down to the arrays' elements: brackets
// one by one, and the commas between elements.
std::optional<size_t> RootArraySplitter::scan_block(std::string_view text, size_t base, const unsigned char* p,
                                                    uint64_t opens, uint64_t closes, uint64_t in_string) {
    uint64_t commas = 0;
    bool commas_known = false;
    uint64_t brackets = opens | closes;
    int pos = 0;
    for (;;) {
        const int next = brackets ? std::countr_zero(brackets) : 64;
        if (depth_ == 2 && in_array_) {
            if (!commas_known) {
                commas = comma_mask(p) & ~in_string;
                commas_known = true;
            }
            for (uint64_t c = commas & bit_range(pos, next); c; c &= c - 1) {
                const size_t at = base + size_t(std::countr_zero(c));
                end_element(text, at);
                element_begin_ = at + 1;
            }
        }
        if (next == 64) return std::nullopt;
        brackets &= brackets - 1;
        const size_t at = base + size_t(next);
        if ((opens >> next) & 1) {
            if (++depth_ == 2) {
                in_array_ = p[next] == '[';
                element_begin_ = at + 1;
                if (in_array_) ++arrays_;
            } else if (depth_ == 3 && in_array_ && !skip_off_ && p[next] == '{' && start_skip(text, at)) {
                return at + 1;
            }
        } else {
            if (depth_ == 2 && in_array_) end_element(text, at);
            if (--depth_ < 0) {
                failed_ = true;
                return std::nullopt;
            }
            if (depth_ < 2) in_array_ = false;
        }
        pos = next + 1;
    }
}

// Built twice by GCC, the machine picking at load time: counting bits is
// one instruction with popcnt and a library call without.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
bool RootArraySplitter::feed(std::string_view text, bool complete) {
    if (failed_ || complete_) return !failed_;
    if (!started_) {
        const size_t first = text.find_first_not_of(" \t\n\r");
        if (first != std::string_view::npos) {
            if (text[first] != '{') failed_ = true;
            started_ = true;
        } else if (complete) {
            failed_ = true;
        }
        if (failed_ || !started_) return !failed_;
    }
    static const ClassifyRun classify_blocks = best_classify_run();
    const size_t o = origin_;
    const size_t limit = o + text.size();  // where the text ends
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char last[BLOCK];
    BlockMasks masks[RUN];
    size_t pos = scanned_;
    while (!failed_) {
        if (skipping_) {
            if (auto after = finish_skip(text, limit, complete)) {
                // Just after the element's closing brace: back in its array.
                pos = *after;
                depth_ = 2;
            } else if (complete) {
                // No closing line: the element is scanned byte by byte, and
                // so is the rest of the text.
                skipping_ = false;
                skip_off_ = true;
                pos = skip_begin_;
            } else {
                break;
            }
            escape_carry_ = 0;
            string_carry_ = 0;
            continue;
        }
        // Whole blocks of 64 bytes, and at the end of the text the rest.
        const size_t end = complete ? limit : pos + (limit - pos) / BLOCK * BLOCK;
        if (pos >= end) break;
        // While elements are skipped, the next one begins a few bytes on.
        const size_t run = skip_off_ ? RUN : 1;
        const size_t whole = std::min(run, (end - pos) / BLOCK);
        classify_blocks(data + (pos - o), whole, masks);
        const size_t blocks = whole + (whole < run && (end - pos) % BLOCK != 0 ? 1 : 0);
        if (blocks > whole) {
            // The text's last bytes, padded with white space.
            std::memset(last, ' ', BLOCK);
            std::memcpy(last, data + (pos - o) + whole * BLOCK, end - pos - whole * BLOCK);
            classify_one(last, &masks[whole]);
        }
        size_t next = std::min(end, pos + blocks * BLOCK);
        for (size_t b = 0; b < blocks && !failed_; ++b) {
            const size_t base = pos + b * BLOCK;
            const unsigned char* p = b < whole ? data + (base - o) : last;
            const BlockMasks& m = masks[b];
            const uint64_t quotes = m.quote & ~escaped_chars(m.backslash, escape_carry_);
            const uint64_t in_string = prefix_xor(quotes) ^ string_carry_;
            string_carry_ = uint64_t(0) - (in_string >> 63);
            const uint64_t opens = m.open & ~in_string;
            const uint64_t closes = m.close & ~in_string;
            // Deep inside an element the block changes nothing but the depth.
            if (depth_ - std::popcount(closes) >= 3) {
                depth_ += std::popcount(opens) - std::popcount(closes);
                continue;
            }
            if (auto skip_from = scan_block(text, base, p, opens, closes, in_string)) {
                next = *skip_from;
                break;
            }
        }
        pos = next;
    }
    scanned_ = pos;
    complete_ = complete;
    // The skeleton taken up to where an element may still begin.
    if (!failed_) {
        const size_t upto = complete ? limit : in_array_ ? element_begin_ : scanned_;
        if (upto > copied_) {
            skeleton_.append(text.substr(copied_ - o, upto - copied_));
            copied_ = upto;
        }
    }
    return !failed_;
}

size_t RootArraySplitter::release() {
    const size_t n = copied_ - origin_;
    origin_ = copied_;
    return n;
}

std::optional<std::string> RootArraySplitter::take_skeleton() {
    if (failed_ || !complete_) return std::nullopt;
    return std::move(skeleton_);
}

std::optional<std::string> split_root_arrays(std::string_view text, const ElementSink& sink) {
    RootArraySplitter splitter(sink);
    if (!splitter.feed(text, true)) return std::nullopt;
    return splitter.take_skeleton();
}
namespace split_blocks {

bool supported(Classifier kind) {
    switch (kind) {
        case Classifier::Scalar: return true;
        case Classifier::Sse2:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case Classifier::Avx2:
        case Classifier::Avx512:
#ifdef KELVANE_SPLIT_AVX2
            __builtin_cpu_init();
            return kind == Classifier::Avx2 ? __builtin_cpu_supports("avx2") : __builtin_cpu_supports("avx512bw");
#else
            return false;
#endif
    }
    return false;
}

bool classify(Classifier kind, const unsigned char* p, size_t blocks, BlockMasks* out) {
    if (!supported(kind)) return false;
    classify_run_of(kind)(p, blocks, out);
    return true;
}

uint64_t commas(Classifier kind, const unsigned char* p) {
    return kind == Classifier::Scalar ? comma_mask_scalar(p) : comma_mask(p);
}

}  // namespace split_blocks

}  // namespace kelvane
