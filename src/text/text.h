// UTF-8 text helpers shared by every module.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::text {

// Trimming of the Unicode White_Space set at both ends (or one end).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_white_space(char32_t c);

// Full Unicode case mapping (utf8proc); invalid bytes become U+FFFD.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// Lenient UTF-8 decoding: every invalid byte sequence becomes U+FFFD
// (maximal-subpart rule). Valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Decodes one code point at `pos`, advancing pos; an invalid sequence gives
// U+FFFD and is skipped by its maximal subpart (as in lossy_utf8), so that a
// loop over next_code_point sees exactly the characters lossy_utf8 makes.
char32_t next_code_point(std::string_view s, size_t& pos);
void append_utf8(std::string& out, char32_t c);
// Number of code points ("characters") in a text.
size_t char_count(std::string_view s);

// Grapheme clusters (extended, utf8proc) with their display width in
// cells: 0, 1 or 2 (wide East Asian, emoji presentation, a variation
// selector 16 or a regional-indicator pair are 2). A control character
// (C0, DEL, C1, or a bidirectional formatting character) is always a grapheme of its own and counts one cell, the
// width of the U+FFFD the toolkit draws for it; an invalid byte sequence is
// a U+FFFD of one cell too. `clean` is false when the bytes hold a control
// character or invalid UTF-8 (what the toolkit must replace).
struct Grapheme {
    std::string_view bytes;
    int width;
    bool clean = true;
};

// Walks the graphemes of a text one at a time without allocating.
class GraphemeCursor {
public:
    explicit GraphemeCursor(std::string_view s) : s_(s) {}
    // The next grapheme, or false at the end.
    bool next(Grapheme& out);
    size_t position() const { return pos_; }

private:
    std::string_view s_;
    size_t pos_ = 0;
};
std::vector<Grapheme> graphemes(std::string_view s);
size_t display_width(std::string_view s);
// The longest prefix whose display width is at most `width` (never splits
// a grapheme).
std::string_view truncate_to_width(std::string_view s, size_t width);

// Text fit to be written to a terminal outside the cell buffer: every
// control character (C0, DEL, C1 and the bidirectional embeddings,
// overrides, isolates and marks) and every invalid UTF-8 sequence becomes
// U+FFFD, as the cell buffer draws them. Nothing else changes.
std::string terminal_safe(std::string_view s);

// A text of several lines as one line: its non-blank lines (split at LF
// and CR), trimmed, joined by " · ", cut after `max_chars` characters with
// "…" added; a TAB or other white-space control inside a line becomes a
// blank. The text after the cut is never looked at.
std::string one_line(std::string_view s, size_t max_chars);

// The quoted-literal form: "..." with \" \\ \t \r \n \0 and other
// non-printable characters as \u{hex}.
std::string quoted(std::string_view s);

// Number syntaxes: the whole text must match, no white space.
std::optional<int64_t> parse_i64(std::string_view s);   // [+-]digits
std::optional<uint32_t> parse_u32(std::string_view s);  // [+]digits
std::optional<uint64_t> parse_u64(std::string_view s);  // [+]digits
// [+-](inf|infinity|nan) any case, or digits with optional "." (a digit on
// at least one side), optional exponent; correctly rounded.
std::optional<double> parse_float(std::string_view s);

// Fixed-point formatting with `decimals` digits, the exact binary value
// rounded to nearest with ties to even ("{:.1}", "{:.0}").
std::string format_fixed(double v, int decimals);

// Splits command output into lines at line feeds, dropping a carriage
// return just before a line feed; no final empty line for a trailing "\n".
std::vector<std::string_view> split_lines(std::string_view s);
// Every "\r\n" pair and every lone "\r" as one "\n".
std::string normalise_line_ends(std::string_view s);
// Splits at runs of Unicode white space, dropping empty words.
std::vector<std::string_view> split_whitespace(std::string_view s);
// The next of those words at or after `pos`, which is moved past it; empty
// when there is none.
std::string_view next_word(std::string_view s, size_t& pos);

bool starts_with(std::string_view s, std::string_view prefix);

// ASCII digits and letters, whatever the C library's locale says.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ends_with(std::string_view s, std::string_view suffix);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace kelvane::text
