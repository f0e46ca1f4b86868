// Fixed regular expressions (PCRE2): Unicode \d and \s, "$" only at the very
// end of the text, JIT-compiled once. Define each pattern as a
// function-local static and share it read-only.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

class Regex {
public:
    // Compiles with UTF, UCP, DOLLAR_ENDONLY and MATCH_INVALID_UTF. A pattern
    // that does not compile is a programming error: it aborts at first use.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // True when the pattern matches somewhere in the subject (anchor it with
    // ^...$ for a whole-text match).
    bool is_match(std::string_view subject) const;
    // The groups of the first match: [0] is the whole match; a group that did
    // not take part is none.
    std::optional<std::vector<std::optional<std::string>>> captures(std::string_view subject) const;
    // Byte offsets (start, end) of the first match at or after `start`.
    std::optional<std::pair<size_t, size_t>> find(std::string_view subject, size_t start = 0) const;

private:
    void* code_ = nullptr;  // pcre2_code*
};

}  // namespace kelvane
