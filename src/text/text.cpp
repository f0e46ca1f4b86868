// UTF-8 text helpers: decoding, white space, casing, graphemes and widths,
// the quoted-literal form, number syntaxes and fixed-point formatting.
#include "text/text.h"

#include <utf8proc.h>

#include <locale.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kelvane::text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The result of decoding one sequence: the code point, the bytes consumed (never zero, so every
// decoding loop advances) and whether the bytes were well formed.
struct Decoded {
    char32_t cp;
    size_t len;
    bool valid;
};

// Decodes the sequence at `pos` (pos < s.size()). An invalid sequence gives
// U+FFFD with the length of its maximal subpart: the longest prefix of a
// well-formed sequence, or one byte when not even the first byte can start one.
Decoded decode_at(std::string_view s, size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1, true};
    size_t need;
    // These are the bounds for the next continuation byte. Only the second byte gets narrower
    // bounds, which excludes overlong forms, surrogates and values above U+10FFFF; the loop resets
    // them after it.
    unsigned lo = 0x80, hi = 0xBF;
    char32_t cp;
    // C0 and C1 are left out because they can only start overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // After E0 the second byte must be at least A0; a lower byte would encode a value that
        // fits in two bytes.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        // After F0 the second byte must be at least 90, for the same reason with four bytes.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {REPLACEMENT, 1, false};
    }
    size_t i = 1;
    for (size_t k = 0; k < need; ++k, ++i) {
        // A truncated sequence consumes only the bytes seen so far; e.g. E2 82 at the end of the
        // text gives length 2.
        if (pos + i >= s.size()) return {REPLACEMENT, i, false};
        const auto b = static_cast<unsigned char>(s[pos + i]);
        // A bad continuation byte is not consumed, so it is decoded again as the start of the next
        // sequence; e.g. E2 41 gives U+FFFD with length 1, then 'A'.
        if (b < lo || b > hi) return {REPLACEMENT, i, false};
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    // Here i is need + 1; e.g. E2 82 AC gives cp 2, then 0x82, then 0x20AC, with length 3.
    return {cp, i, true};
}

// C0, DEL, C1, and the bidirectional formatting characters: the embeddings
// and overrides U+202A-U+202E, the isolates U+2066-U+2069 and the marks
// U+200E, U+200F and U+061C. A terminal would act on the first three groups;
// the bidirectional ones would reorder what is shown after them, so that a
// name could read as another.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x200E || c == 0x200F || c == 0x061C;
}

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

utf8proc_category_t category(char32_t c) {
    return static_cast<utf8proc_category_t>(utf8proc_category(static_cast<utf8proc_int32_t>(c)));
}

// Cells of one code point (controls and U+FFFD: one).
int cp_width(char32_t c) {
    if (is_control(c)) return 1;
    return utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
}

// Regional indicator symbols; GraphemeCursor::next counts them so that a pair (one flag) takes two
// cells.
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Decodes a whole text (invalid sequences as U+FFFD).
std::vector<char32_t> decode_all(std::string_view s) {
    // One slot per byte is the most the result can need, because each sequence takes at least one
    // byte.
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t pos = 0; pos < s.size();) {
        Decoded d = decode_at(s, pos);
        out.push_back(d.cp);
        pos += d.len;
    }
    return out;
}

// Unconditional multi-character upper-case mappings of the Unicode
// special-casing data; every other character maps by the simple mapping.
struct SpecialUpper {
    char32_t cp;
    // Holds up to three code points; unused slots are zero, and to_upper skips them.
    std::array<char32_t, 3> to;
};
// Must stay sorted by cp, because to_upper finds entries by binary search.
constexpr SpecialUpper SPECIAL_UPPER[] = {
    {0x00DF, {0x0053, 0x0053, 0}},      {0x0149, {0x02BC, 0x004E, 0}},      {0x01F0, {0x004A, 0x030C, 0}},
    {0x0390, {0x0399, 0x0308, 0x0301}}, {0x03B0, {0x03A5, 0x0308, 0x0301}}, {0x0587, {0x0535, 0x0552, 0}},
    {0x1E96, {0x0048, 0x0331, 0}},      {0x1E97, {0x0054, 0x0308, 0}},      {0x1E98, {0x0057, 0x030A, 0}},
    {0x1E99, {0x0059, 0x030A, 0}},      {0x1E9A, {0x0041, 0x02BE, 0}},      {0x1F50, {0x03A5, 0x0313, 0}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}}, {0x1F54, {0x03A5, 0x0313, 0x0301}}, {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1F80, {0x1F08, 0x0399, 0}},      {0x1F81, {0x1F09, 0x0399, 0}},      {0x1F82, {0x1F0A, 0x0399, 0}},
    {0x1F83, {0x1F0B, 0x0399, 0}},      {0x1F84, {0x1F0C, 0x0399, 0}},      {0x1F85, {0x1F0D, 0x0399, 0}},
    {0x1F86, {0x1F0E, 0x0399, 0}},      {0x1F87, {0x1F0F, 0x0399, 0}},      {0x1F88, {0x1F08, 0x0399, 0}},
    {0x1F89, {0x1F09, 0x0399, 0}},      {0x1F8A, {0x1F0A, 0x0399, 0}},      {0x1F8B, {0x1F0B, 0x0399, 0}},
    {0x1F8C, {0x1F0C, 0x0399, 0}},      {0x1F8D, {0x1F0D, 0x0399, 0}},      {0x1F8E, {0x1F0E, 0x0399, 0}},
    {0x1F8F, {0x1F0F, 0x0399, 0}},      {0x1F90, {0x1F28, 0x0399, 0}},      {0x1F91, {0x1F29, 0x0399, 0}},
    {0x1F92, {0x1F2A, 0x0399, 0}},      {0x1F93, {0x1F2B, 0x0399, 0}},      {0x1F94, {0x1F2C, 0x0399, 0}},
    {0x1F95, {0x1F2D, 0x0399, 0}},      {0x1F96, {0x1F2E, 0x0399, 0}},      {0x1F97, {0x1F2F, 0x0399, 0}},
    {0x1F98, {0x1F28, 0x0399, 0}},      {0x1F99, {0x1F29, 0x0399, 0}},      {0x1F9A, {0x1F2A, 0x0399, 0}},
    {0x1F9B, {0x1F2B, 0x0399, 0}},      {0x1F9C, {0x1F2C, 0x0399, 0}},      {0x1F9D, {0x1F2D, 0x0399, 0}},
    {0x1F9E, {0x1F2E, 0x0399, 0}},      {0x1F9F, {0x1F2F, 0x0399, 0}},      {0x1FA0, {0x1F68, 0x0399, 0}},
    {0x1FA1, {0x1F69, 0x0399, 0}},      {0x1FA2, {0x1F6A, 0x0399, 0}},      {0x1FA3, {0x1F6B, 0x0399, 0}},
    {0x1FA4, {0x1F6C, 0x0399, 0}},      {0x1FA5, {0x1F6D, 0x0399, 0}},      {0x1FA6, {0x1F6E, 0x0399, 0}},
    {0x1FA7, {0x1F6F, 0x0399, 0}},      {0x1FA8, {0x1F68, 0x0399, 0}},      {0x1FA9, {0x1F69, 0x0399, 0}},
    {0x1FAA, {0x1F6A, 0x0399, 0}},      {0x1FAB, {0x1F6B, 0x0399, 0}},      {0x1FAC, {0x1F6C, 0x0399, 0}},
    {0x1FAD, {0x1F6D, 0x0399, 0}},      {0x1FAE, {0x1F6E, 0x0399, 0}},      {0x1FAF, {0x1F6F, 0x0399, 0}},
    {0x1FB2, {0x1FBA, 0x0399, 0}},      {0x1FB3, {0x0391, 0x0399, 0}},      {0x1FB4, {0x0386, 0x0399, 0}},
    {0x1FB6, {0x0391, 0x0342, 0}},      {0x1FB7, {0x0391, 0x0342, 0x0399}}, {0x1FBC, {0x0391, 0x0399, 0}},
    {0x1FC2, {0x1FCA, 0x0399, 0}},      {0x1FC3, {0x0397, 0x0399, 0}},      {0x1FC4, {0x0389, 0x0399, 0}},
    {0x1FC6, {0x0397, 0x0342, 0}},      {0x1FC7, {0x0397, 0x0342, 0x0399}}, {0x1FCC, {0x0397, 0x0399, 0}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}}, {0x1FD3, {0x0399, 0x0308, 0x0301}}, {0x1FD6, {0x0399, 0x0342, 0}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}}, {0x1FE2, {0x03A5, 0x0308, 0x0300}}, {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313, 0}},      {0x1FE6, {0x03A5, 0x0342, 0}},      {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399, 0}},      {0x1FF3, {0x03A9, 0x0399, 0}},      {0x1FF4, {0x038F, 0x0399, 0}},
    {0x1FF6, {0x03A9, 0x0342, 0}},      {0x1FF7, {0x03A9, 0x0342, 0x0399}}, {0x1FFC, {0x03A9, 0x0399, 0}},
    {0xFB00, {0x0046, 0x0046, 0}},      {0xFB01, {0x0046, 0x0049, 0}},      {0xFB02, {0x0046, 0x004C, 0}},
    {0xFB03, {0x0046, 0x0046, 0x0049}}, {0xFB04, {0x0046, 0x0046, 0x004C}}, {0xFB05, {0x0053, 0x0054, 0}},
    {0xFB06, {0x0053, 0x0054, 0}},      {0xFB13, {0x0544, 0x0546, 0}},      {0xFB14, {0x0544, 0x0535, 0}},
    {0xFB15, {0x0544, 0x053B, 0}},      {0xFB16, {0x054E, 0x0546, 0}},      {0xFB17, {0x0544, 0x053D, 0}},
};

// Lu, Ll and Lt letters, plus anything utf8proc_islower or utf8proc_isupper accepts in other
// categories.
bool is_cased(char32_t c) {
    switch (category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT: return true;
        default:
            return utf8proc_islower(static_cast<utf8proc_int32_t>(c)) ||
                   utf8proc_isupper(static_cast<utf8proc_int32_t>(c));
    }
}

// These are the characters skipped when looking for the letters around a final sigma: non-spacing
// and enclosing marks, format characters, modifier letters, modifier symbols, and the punctuation
// listed below.
bool is_case_ignorable(char32_t c) {
    switch (category(c)) {
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_SK: return true;
        default: break;
    }
    switch (c) {  // word-break MidLetter, MidNumLet and Single_Quote
        case 0x27:
        case 0x2E:
        case 0x3A:
        case 0xB7:
        case 0x387:
        case 0x55F:
        case 0x5F4:
        case 0x2018:
        case 0x2019:
        case 0x2024:
        case 0x2027:
        case 0xFE13:
        case 0xFE52:
        case 0xFE55:
        case 0xFF07:
        case 0xFF0E:
        case 0xFF1A: return true;
        default: return false;
    }
}

// A capital sigma at the end of a word lower-cases to the final form:
// preceded by a cased letter and not followed by one (case-ignorable
// characters such as apostrophes and marks skipped on both sides).
bool is_final_sigma(const std::vector<char32_t>& cps, size_t i) {
    // Walks back over case-ignorable characters to the nearest other one, and the sigma qualifies
    // only if that one is cased. E.g. in "ΟΔΟΣ" the Σ has Ο before it and nothing after, so it
    // becomes ς, while a lone Σ stays σ.
    size_t j = i;
    bool cased_before = false;
    while (j > 0) {
        char32_t c = cps[--j];
        if (is_case_ignorable(c)) continue;
        cased_before = is_cased(c);
        break;
    }
    if (!cased_before) return false;
    // Stops at the first character that is not case-ignorable; reaching the end counts as not
    // being followed by a cased letter.
    for (size_t k = i + 1; k < cps.size(); ++k) {
        if (is_case_ignorable(cps[k])) continue;
        return !is_cased(cps[k]);
    }
    return true;
}

// Only the characters of a are folded, so b must already be lower-case ASCII; differing sizes fail
// at once.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Unsigned decimal digits (the whole text), or none on overflow or any
// other character.
template <class T>
std::optional<T> parse_unsigned_digits(std::string_view s) {
    // Because only digits can get through the check, from_chars can fail here only by going out of
    // range; e.g. "4294967296" read as uint32_t gives none.
    if (s.empty() || !std::all_of(s.begin(), s.end(), is_ascii_digit)) return std::nullopt;
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Checks the decimal float syntax: digits with an optional "." (a digit on
// at least one side) and an optional exponent with at least one digit.
bool is_decimal_float(std::string_view s) {
    // E.g. "1.", ".5" and "1e-3" pass, while ".", "e5" and "1e" do not. A leading sign must be
    // removed by the caller.
    size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// A correctly rounded conversion that also gives the overflow (infinity)
// and underflow (zero or a subnormal) results std::from_chars refuses.
double strtod_c_locale(const std::string& s) {
    // The C locale is created once and kept, so strtod_l reads '.' as the decimal point whatever
    // setlocale has chosen. If newlocale fails, plain strtod uses the current locale.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (c_locale == locale_t(0)) return std::strtod(s.c_str(), nullptr);
    return strtod_l(s.c_str(), nullptr, c_locale);
}

}  // namespace

// ---------------------------------------------------------------- decoding

char32_t next_code_point(std::string_view s, size_t& pos) {
    // Past the end it gives U+FFFD and leaves pos alone; otherwise pos advances by the decoded
    // length, which is at least one byte.
    if (pos >= s.size()) return REPLACEMENT;
    Decoded d = decode_at(s, pos);
    pos += d.len;
    return d.cp;
}

void append_utf8(std::string& out, char32_t c) {
    // Surrogates and values above U+10FFFF cannot be encoded, so they are written as U+FFFD (EF BF
    // BD).
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // E.g. U+00E9 gives C3 A9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        // ASCII bytes skip decode_at, which keeps the common case to one compare per byte.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        Decoded d = decode_at(bytes, pos);
        if (!d.valid) return false;
        pos += d.len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    // Valid input is copied as it is. Otherwise each maximal invalid subpart becomes one U+FFFD,
    // while valid sequences keep their original bytes.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (size_t pos = 0; pos < bytes.size();) {
        Decoded d = decode_at(bytes, pos);
        if (d.valid) out.append(bytes.substr(pos, d.len));
        else append_utf8(out, REPLACEMENT);
        pos += d.len;
    }
    return out;
}

size_t char_count(std::string_view s) {
    size_t n = 0;
    // Counts decoded sequences, so each invalid subpart counts as one character; e.g. "a" followed
    // by E2 82 gives 2.
    for (size_t pos = 0; pos < s.size(); ++n) pos += decode_at(s, pos).len;
    return n;
}

// ------------------------------------------------------------- white space

bool is_white_space(char32_t c) {
    // The Unicode White_Space set: the ASCII ones, NEL, no-break space, the Ogham space mark,
    // U+2000 to U+200A, the line and paragraph separators, and the narrow, medium mathematical and
    // ideographic spaces.
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        Decoded d = decode_at(s, pos);
        // An invalid sequence stops trimming, so bytes that are not UTF-8 are never dropped as
        // white space.
        if (!d.valid || !is_white_space(d.cp)) break;
        pos += d.len;
    }
    return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
    size_t end = s.size();
    while (end > 0) {
        // Back up to the start of the last sequence (at most 4 bytes).
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        // Backing up stops after at most three continuation bytes, so a longer run of stray
        // continuation bytes is decoded from its last four bytes.
        Decoded d = decode_at(s, start);
        // The decoded sequence must end exactly at end, or the bytes are not one whole white-space
        // character. E.g. a trailing U+3000 (E3 80 80) is removed, but a lone trailing 80 after
        // 'a' decodes as 'a' of length 1 and stops trimming.
        if (!d.valid || start + d.len != end || !is_white_space(d.cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Skips white space, then returns the run up to the next white space, leaving pos on that
// white-space character; an empty view means no word is left. Invalid bytes count as word
// characters.
std::string_view next_word(std::string_view s, size_t& pos) {
    size_t word_start = std::string_view::npos;
    while (pos < s.size()) {
        Decoded d = decode_at(s, pos);
        bool ws = d.valid && is_white_space(d.cp);
        if (ws && word_start != std::string_view::npos) return s.substr(word_start, pos - word_start);
        if (!ws && word_start == std::string_view::npos) word_start = pos;
        pos += d.len;
    }
    return word_start == std::string_view::npos ? std::string_view() : s.substr(word_start);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    // The loop ends at the first empty result, which next_word gives only when no word remains,
    // since a word it returns always has at least one byte.
    for (std::string_view word = next_word(s, pos); !word.empty(); word = next_word(s, pos)) words.push_back(word);
    return words;
}

// ------------------------------------------------------------------ casing

namespace {

// The case mapping of an all-ASCII text, which needs no decoding; false
// when the text holds other characters.
bool map_ascii_case(std::string_view s, bool upper, std::string& out) {
    if (!all_ascii(s)) return false;
    const char from = upper ? 'a' : 'A', to = upper ? 'A' : 'a';
    for (char c : s) out.push_back(c >= from && c <= from + 25 ? char(c - from + to) : c);
    return true;
}

}  // namespace

// ASCII-only text is mapped byte by byte. Otherwise the whole text is decoded first, because the
// final-sigma rule needs the characters on both sides of each Σ.
std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    if (map_ascii_case(s, false, out)) return out;
    std::vector<char32_t> cps = decode_all(s);
    for (size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c == 0x130) {  // capital I with dot above keeps its dot
            out.push_back('i');
            append_utf8(out, 0x307);
        } else if (c == 0x3A3) {
            append_utf8(out, is_final_sigma(cps, i) ? 0x3C2 : 0x3C3);
        } else {
            // Everything else takes utf8proc's single code point mapping, and invalid bytes come
            // out as U+FFFD.
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return out;
}

// Decodes one sequence at a time, because upper-casing needs no context, and invalid bytes come
// out as U+FFFD. E.g. "straße" becomes "STRASSE" through the table entry for U+00DF.
std::string to_upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    if (map_ascii_case(s, true, out)) return out;
    for (size_t pos = 0; pos < s.size();) {
        Decoded d = decode_at(s, pos);
        pos += d.len;
        auto it = std::lower_bound(std::begin(SPECIAL_UPPER), std::end(SPECIAL_UPPER), d.cp,
                                   [](const SpecialUpper& e, char32_t c) { return e.cp < c; });
        if (it != std::end(SPECIAL_UPPER) && it->cp == d.cp) {
            for (char32_t t : it->to)
                if (t != 0) append_utf8(out, t);
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.cp))));
        }
    }
    return out;
}

// --------------------------------------------------------------- graphemes

bool GraphemeCursor::next(Grapheme& out) {
    // At the end it returns false and leaves out unchanged; each other call takes at least one
    // byte.
    if (pos_ >= s_.size()) return false;
    const size_t start = pos_;
    const auto b0 = static_cast<unsigned char>(s_[pos_]);
    // Printable ASCII followed by ASCII (or the end) is a grapheme alone.
    if (b0 >= 0x20 && b0 < 0x7F && (pos_ + 1 == s_.size() || static_cast<unsigned char>(s_[pos_ + 1]) < 0x80)) {
        ++pos_;
        out = Grapheme{s_.substr(start, 1), 1, true};
        return true;
    }
    // Reached for non-ASCII bytes, for controls, and for ASCII followed by a non-ASCII byte, which
    // may start a combining mark that joins the ASCII character.
    Decoded first = decode_at(s_, pos_);
    pos_ += first.len;
    // An invalid sequence or a control is a cluster by itself, one cell wide and not clean, so
    // nothing can join it.
    if (!first.valid || is_control(first.cp)) {
        out = Grapheme{s_.substr(start, first.len), 1, false};
        return true;
    }
    // The width comes from the first code point; marks after it count only when that first one is
    // zero-width.
    int width = cp_width(first.cp);
    int rest_width = 0;
    bool vs16 = false;
    int regional = is_regional_indicator(first.cp) ? 1 : 0;
    bool clean = true;
    // Break state for utf8proc_grapheme_break_stateful, starting fresh for each cluster and passed
    // along with every pair of code points.
    utf8proc_int32_t state = 0;
    char32_t prev = first.cp;
    while (pos_ < s_.size()) {
        Decoded d = decode_at(s_, pos_);
        // A control ends the cluster before the break rules are asked, so the next call returns it
        // alone.
        if (d.valid && is_control(d.cp)) break;
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(d.cp),
                                             &state))
            break;
        // Invalid bytes decode to U+FFFD, which the break rules may still join to the cluster;
        // they mark it as not clean.
        clean = clean && d.valid;
        if (d.cp == 0xFE0F) vs16 = true;
        if (is_regional_indicator(d.cp)) ++regional;
        rest_width = std::max(rest_width, cp_width(d.cp));
        prev = d.cp;
        pos_ += d.len;
    }
    // E.g. "e" followed by U+0301 stays one cell wide from the e. U+FE0F after a symbol forces two
    // cells, and so does a pair of regional indicators.
    if (width == 0) width = rest_width;
    if (vs16 || regional >= 2) width = 2;
    out = Grapheme{s_.substr(start, pos_ - start), std::clamp(width, 0, 2), clean};
    return true;
}

std::vector<Grapheme> graphemes(std::string_view s) {
    std::vector<Grapheme> out;
    GraphemeCursor cur(s);
    Grapheme g;
    while (cur.next(g)) out.push_back(g);
    return out;
}

// Sums cluster widths, so each invalid sequence and each control counts as one cell.
size_t display_width(std::string_view s) {
    size_t w = 0;
    GraphemeCursor cur(s);
    Grapheme g;
    while (cur.next(g)) w += static_cast<size_t>(g.width);
    return w;
}

// Keeps whole clusters only and stops before the first one that would pass width, so a two-cell
// cluster with one cell left is dropped. E.g. "a", a wide ideograph, then "b" at width 2 gives
// "a".
std::string_view truncate_to_width(std::string_view s, size_t width) {
    size_t used = 0;
    GraphemeCursor cur(s);
    Grapheme g;
    size_t end = 0;
    while (cur.next(g)) {
        if (used + static_cast<size_t>(g.width) > width) break;
        used += static_cast<size_t>(g.width);
        end = cur.position();
    }
    return s.substr(0, end);
}

// ------------------------------------------------------ terminal-safe text

std::string terminal_safe(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Printable ASCII is copied directly. Every control (TAB and newline included), every
    // bidirectional formatting character and every invalid sequence becomes one U+FFFD, and other
    // characters keep their bytes, so the result is valid UTF-8.
    for (size_t pos = 0; pos < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[pos]);
        if (b0 >= 0x20 && b0 < 0x7F) {
            out += static_cast<char>(b0);
            ++pos;
            continue;
        }
        const size_t start = pos;
        Decoded d = decode_at(s, pos);
        pos += d.len;
        if (!d.valid || is_control(d.cp)) append_utf8(out, REPLACEMENT);
        else out.append(s.substr(start, d.len));
    }
    return out;
}

// Flattens text onto one line. Line breaks between shown text become " · ", white space at the
// start and end of each line is dropped, inner runs are kept, and once max_chars code points are
// used the output ends with "…". The separator counts as three.
std::string one_line(std::string_view s, size_t max_chars) {
    static constexpr std::string_view SEPARATOR = " \u00B7 ";
    std::string out;
    size_t chars = 0;
    bool line_started = false;            // the current line has shown a character
    bool separator_due = false;           // a line break after shown text
    size_t space_from = 0, space_to = 0;  // white space inside the line, shown only when text follows
    // Appends characters up to the limit; false when it was reached first.
    // White space that is a control character (TAB, VT, FF, NEL) is a blank.
    auto append_limited = [&](std::string_view piece) {
        for (size_t at = 0; at < piece.size();) {
            // The limit is checked before each character, so a piece that is cut short reports
            // false and the caller adds the ellipsis.
            if (chars >= max_chars) return false;
            const size_t before = at;
            const char32_t c = next_code_point(piece, at);
            if (is_control(c) && is_white_space(c)) out += ' ';
            else out.append(piece.substr(before, at - before));
            ++chars;
        }
        return true;
    };
    for (size_t pos = 0; pos < s.size();) {
        // CR and LF each end a line, but separator_due is only a flag, so CR LF pairs and blank
        // lines still give a single separator.
        if (s[pos] == '\n' || s[pos] == '\r') {
            separator_due = separator_due || line_started;
            line_started = false;
            space_from = space_to = 0;
            ++pos;
            continue;
        }
        const Decoded d = decode_at(s, pos);
        if (d.valid && is_white_space(d.cp)) {
            // Only the first and last offsets of the run are kept; the run is contiguous because
            // any shown character resets it.
            if (line_started && space_from == space_to) space_from = pos;
            pos += d.len;
            if (line_started) space_to = pos;
            continue;
        }
        bool fits = true;
        // The separator is added only when at least one character of room is left, and it then
        // counts as three.
        if (separator_due) {
            fits = chars < max_chars;
            if (fits) {
                out += SEPARATOR;
                chars += 3;
            }
            separator_due = false;
        } else if (space_from != space_to) {
            fits = append_limited(s.substr(space_from, space_to - space_from));
        }
        space_from = space_to = 0;
        // E.g. "hello world" with max_chars 5: "hello" uses all five, the space before 'w' no
        // longer fits, and the result is "hello…".
        if (!fits || !append_limited(s.substr(pos, d.len))) {
            out += "\u2026";
            break;
        }
        line_started = true;
        pos += d.len;
    }
    return out;
}

// ---------------------------------------------------------- quoted literal

std::string quoted(std::string_view s) {
    // Builds a double-quoted literal. Invalid bytes are read as U+FFFD, which is printable and so
    // appears as itself.
    std::string out = "\"";
    out.reserve(s.size() + 2);
    for (size_t pos = 0; pos < s.size();) {
        Decoded d = decode_at(s, pos);
        pos += d.len;
        // Quote, backslash, TAB, CR, LF and NUL get short escapes.
        switch (d.cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        bool printable = true;
        switch (category(d.cp)) {
            case UTF8PROC_CATEGORY_CC:
            case UTF8PROC_CATEGORY_CF:
            case UTF8PROC_CATEGORY_CS:
            case UTF8PROC_CATEGORY_CO:
            case UTF8PROC_CATEGORY_CN:
            case UTF8PROC_CATEGORY_ZL:
            case UTF8PROC_CATEGORY_ZP: printable = false; break;
            case UTF8PROC_CATEGORY_ZS: printable = d.cp == ' '; break;
            default: break;
        }
        if (printable) {
            append_utf8(out, d.cp);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(d.cp));
            out += buf;
        }
    }
    out += '"';
    return out;
}

// ---------------------------------------------------------- number syntaxes

std::optional<int64_t> parse_i64(std::string_view s) {
    // Takes one optional sign and reads the magnitude as uint64_t, so "-9223372036854775808"
    // parses. Its magnitude is one past INT64_MAX and is returned as INT64_MIN directly, because
    // negating it as int64_t would overflow.
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    auto magnitude = parse_unsigned_digits<uint64_t>(s);
    if (!magnitude) return std::nullopt;
    constexpr uint64_t max_pos = uint64_t(INT64_MAX);
    if (negative) {
        if (*magnitude > max_pos + 1) return std::nullopt;
        return *magnitude == max_pos + 1 ? INT64_MIN : -static_cast<int64_t>(*magnitude);
    }
    if (*magnitude > max_pos) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
}

std::optional<uint32_t> parse_u32(std::string_view s) {
    // Only '+' is accepted; a leading '-' fails the digit check in parse_unsigned_digits.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    return parse_unsigned_digits<uint32_t>(s);
}

std::optional<uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    return parse_unsigned_digits<uint64_t>(s);
}

// Accepts an optional sign followed by inf, infinity or nan in any letter case, or by the syntax
// of is_decimal_float. Hexadecimal floats and surrounding spaces are rejected.
std::optional<double> parse_float(std::string_view s) {
    bool negative = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (equals_ignore_ascii_case(body, "inf") || equals_ignore_ascii_case(body, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_ignore_ascii_case(body, "nan")) return negative ? -std::nan("") : std::nan("");
    if (!is_decimal_float(body)) return std::nullopt;
    double v = 0;
    // from_chars reports result_out_of_range for values such as "1e400" or "1e-400". strtod then
    // gives infinity, zero or a subnormal instead of none.
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        v = strtod_c_locale(std::string(body));
    } else if (ec != std::errc() || p != body.data() + body.size()) {
        return std::nullopt;
    }
    // The sign is applied last, so "-0" gives negative zero.
    return negative ? -v : v;
}

// ------------------------------------------------------------- formatting

std::string format_fixed(double v, int decimals) {
    // Non-finite values get fixed spellings instead of whatever printf would print.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Clamping bounds the output length; e.g. decimals of -3 prints no fraction.
    decimals = std::clamp(decimals, 0, 100);
    // glibc prints the exact binary value rounded to nearest, ties to even.
    char small[64];
    // snprintf returns the full length even when it truncates, so the second call is needed only
    // when the text did not fit; e.g. 1e300 with 2 decimals needs about 304 bytes.
    int n = std::snprintf(small, sizeof small, "%.*f", decimals, v);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // The extra byte holds the terminator that snprintf writes, and resize then drops it.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.*f", decimals, v);
    out.resize(static_cast<size_t>(n));
    return out;
}

// ------------------------------------------------------------------ lines

std::string normalise_line_ends(std::string_view s) {
    // Turns CR LF and lone CR into LF; e.g. "a\r\r\nb" gives "a\n\nb".
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits on LF and drops one CR before each LF. A final line break adds no empty line, and empty
// text gives no lines; e.g. "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(s.substr(start));
            break;
        }
        size_t end = nl;
        if (end > start && s[end - 1] == '\r') --end;
        lines.push_back(s.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

// substr clamps at the end, so a prefix longer than s compares unequal instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The size check comes first because substr throws std::out_of_range when its start is past the
// end.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A separator goes before every part but the first, so empty parts still get separators around
// them.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace kelvane::text
