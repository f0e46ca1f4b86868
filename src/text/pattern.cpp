// Wraps a PCRE2 pattern for 8-bit UTF-8 subjects; the define must come before including pcre2.h so
// that the 8-bit function names are the ones used. The constructor compiles and JIT-compiles the
// pattern once and keeps it behind an opaque pointer. Each query builds its own MatchData, so no
// match state is stored in the Regex between calls. is_match goes through find, and captures
// matches from offset zero and copies every group out.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/pattern.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kelvane {
namespace {

// Owns one match data block sized from the pattern's groups, so the ovector holds a pair for every
// group; it is freed on every return path of find and captures.
struct MatchData {
    pcre2_match_data* md;
    explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(md); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

}  // namespace

Regex::Regex(std::string_view pattern) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    auto* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
    // A compile failure prints the error offset and the PCRE2 message, then aborts; there is no
    // error return.
    if (code == nullptr) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        std::fprintf(stderr, "bad regular expression at %zu: %s\n", static_cast<size_t>(offset),
                     reinterpret_cast<const char*>(msg));
        std::abort();
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure
    code_ = code;
}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<std::pair<size_t, size_t>> Regex::find(std::string_view subject, size_t start) const {
    auto* code = static_cast<pcre2_code*>(code_);
    // A start past the end gives none rather than a PCRE2 error; a start equal to the size can
    // still match an empty pattern at the end.
    if (start > subject.size()) return std::nullopt;
    MatchData m(code);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, m.md, nullptr);
    // Every negative code, not only "no match", is treated as no match.
    if (rc < 0) return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.md);
    // ov[0] and ov[1] bound the whole match; e.g. the pattern "b+" in "abbc" gives (1, 3).
    return std::make_pair(static_cast<size_t>(ov[0]), static_cast<size_t>(ov[1]));
}

bool Regex::is_match(std::string_view subject) const { return find(subject).has_value(); }

std::optional<std::vector<std::optional<std::string>>> Regex::captures(std::string_view subject) const {
    auto* code = static_cast<pcre2_code*>(code_);
    MatchData m(code);
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, m.md, nullptr);
    if (rc < 0) return std::nullopt;
    uint32_t groups = pcre2_get_ovector_count(m.md);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.md);
    std::vector<std::optional<std::string>> out;
    out.reserve(groups);
    for (uint32_t i = 0; i < groups; ++i) {
        // rc is one more than the highest group that was set, so groups at or past rc did not take
        // part, and nor did unset pairs below it; e.g. "(a)|(b)" on "b" gives rc 3 with group 1
        // unset.
        if (ov[2 * i] == PCRE2_UNSET || static_cast<int>(i) >= rc) {
            out.emplace_back(std::nullopt);
        } else {
            out.emplace_back(std::string(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
        }
    }
    return out;
}

}  // namespace kelvane
