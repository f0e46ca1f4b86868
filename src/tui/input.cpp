// The input decoder (bytes -> events) and the reader that feeds it from a
// file descriptor with a time-out and turns SIGWINCH into resize events.
#include "tui/input.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "sys/io.h"
#include "sys/os_error.h"

namespace kelvane::tui {

namespace {

// A sequence that has not ended after this many bytes is garbage.
constexpr size_t MAX_SEQUENCE = 256;
constexpr size_t MAX_PASTE = Decoder::MAX_PASTE;
constexpr std::string_view PASTE_END = "\x1b[201~";
// The bytes of a control string are skipped, never kept, so its bound
// costs no memory.
constexpr size_t MAX_STRING = Decoder::MAX_STRING;
constexpr char BEL = '\x07';

// The introducers of the control strings after ESC: DCS, SOS, OSC, PM, APC.
bool is_string_introducer(char c) { return c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_'; }
// The same as C1 characters (U+0090, U+0098, U+009D, U+009E, U+009F).
bool is_c1_string_introducer(char32_t c) { return c == 0x90 || c == 0x98 || c == 0x9d || c == 0x9e || c == 0x9f; }

// Decodes one UTF-8 character at `pos`: its length, 0 when the bytes end
// before the character does, -1 when the lead byte must be dropped.
int decode_utf8(std::string_view s, size_t pos, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    int len = 0;
    char32_t cp = 0, min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return -1;
    }
    for (size_t i = 1; i < static_cast<size_t>(len); ++i) {
        if (pos + i >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    out = cp;
    return len;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Pasted bytes as text: CRLF and lone CR become LF, invalid UTF-8 becomes
// U+FFFD, everything else (escape bytes included) is kept.
std::string clean_paste(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        if (raw[i] == '\r') {
            out += '\n';
            i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2u : 1u;
            continue;
        }
        char32_t c = 0;
        const int n = decode_utf8(raw, i, c);
        if (n > 0) {
            out.append(raw.substr(i, size_t(n)));
            i += size_t(n);
        } else {
            out += "\xEF\xBF\xBD";
            i += 1;
        }
    }
    return out;
}

// U+0080-U+009F: control characters that no key types; dropped.
bool is_c1_control(char32_t c) { return c >= 0x80 && c < 0xa0; }

uint8_t upper_shift(char32_t c) {
    return utf8proc_category(utf8proc_int32_t(c)) == UTF8PROC_CATEGORY_LU ? KMOD_SHIFT : KMOD_NONE;
}

// A C0 control byte (or DEL) as the key it stands for.
KeyEvent control_key(unsigned char b) {
    switch (b) {
        case 0x00: return KeyEvent::chr(U' ', KMOD_CONTROL);
        case 0x08:
        case 0x7f: return KeyEvent::key(KeyCode::Backspace);
        case 0x09: return KeyEvent::key(KeyCode::Tab);
        case 0x0a:
        case 0x0d: return KeyEvent::key(KeyCode::Enter);
        case 0x1b: return KeyEvent::key(KeyCode::Esc);
        default: break;
    }
    if (b >= 0x1c && b <= 0x1f) return KeyEvent::chr(char32_t(U'4' + (b - 0x1c)), KMOD_CONTROL);
    return KeyEvent::chr(char32_t(U'a' + (b - 1)), KMOD_CONTROL);
}

// The xterm modifier parameter: 1 + bits of shift, alt, ctrl, super.
uint8_t modifier_param(uint32_t m) {
    if (m < 1) return KMOD_NONE;
    const uint32_t bits = m - 1;
    uint8_t mods = KMOD_NONE;
    if (bits & 1) mods |= KMOD_SHIFT;
    if (bits & 2) mods |= KMOD_ALT;
    if (bits & 4) mods |= KMOD_CONTROL;
    if (bits & 8) mods |= KMOD_SUPER;
    return mods;
}

// The numeric parameters of a CSI sequence ("1;5", "97:65;2", ""), each a
// list of its ':'-separated sub-parameters. An empty field or sub-field
// reads as 0; numbers saturate. None when the text holds anything but
// digits, ';' and ':'.
using CsiFields = std::vector<std::vector<uint32_t>>;
std::optional<CsiFields> csi_fields(std::string_view params) {
    CsiFields out;
    if (params.empty()) return out;
    out.emplace_back(1, 0);
    for (const char c : params) {
        if (c == ';') {
            out.emplace_back(1, 0);
        } else if (c == ':') {
            out.back().push_back(0);
        } else if (c >= '0' && c <= '9') {
            uint32_t& cur = out.back().back();
            cur = cur > 100000000u ? 1000000000u : cur * 10 + uint32_t(c - '0');
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// The first sub-parameter of each field.
std::optional<std::vector<uint32_t>> csi_numbers(std::string_view params) {
    auto fields = csi_fields(params);
    if (!fields) return std::nullopt;
    std::vector<uint32_t> out;
    out.reserve(fields->size());
    for (const auto& f : *fields) out.push_back(f[0]);
    return out;
}

// A code that a key report may carry as a typed character: a Unicode
// scalar value that is no control character and lies outside the
// private-use block where terminals number their function keys.
bool typable_code(uint32_t code) {
    return code >= 0x20 && code != 0x7f && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
           !is_c1_control(code) && !(code >= 0xE000 && code <= 0xF8FF);
}

// The keypad keys of the private-use numbering (57399-57427).
std::optional<KeyEvent> keypad_key(uint32_t code) {
    static constexpr char32_t CHARS[] = U"0123456789./*-+";
    static constexpr KeyCode KEYS[] = {KeyCode::Left,   KeyCode::Right,    KeyCode::Up,   KeyCode::Down,
                                       KeyCode::PageUp, KeyCode::PageDown, KeyCode::Home, KeyCode::End,
                                       KeyCode::Insert, KeyCode::Delete};
    if (code >= 57399 && code < 57414) return KeyEvent::chr(CHARS[code - 57399]);
    if (code == 57414) return KeyEvent::key(KeyCode::Enter);
    if (code == 57415) return KeyEvent::chr(U'=');
    if (code == 57416) return KeyEvent::chr(U',');
    if (code >= 57417 && code < 57427) return KeyEvent::key(KEYS[code - 57417]);
    return std::nullopt;
}

// A key reported by its Unicode code: CSI code ; modifiers u (fixterms, the
// keyboard protocol of kitty and others) and xterm's modifyOtherKeys form
// CSI 27 ; modifiers ; code ~. `shifted` is the code of the shifted key when
// the terminal gives it (0 otherwise). Tab, Enter, Esc and Backspace come as
// their control codes; other function, media and modifier keys, and codes
// that are no character, give none.
std::optional<KeyEvent> key_from_code(uint32_t code, uint32_t shifted, uint8_t mods) {
    std::optional<KeyEvent> k;
    if (code == 9 && (mods & KMOD_SHIFT)) {
        k = KeyEvent::key(KeyCode::BackTab);
    } else if (code < 0x20 || code == 0x7f) {
        k = control_key(static_cast<unsigned char>(code));
    } else if (auto pad = keypad_key(code)) {
        k = pad;
    } else if (typable_code(code)) {
        char32_t c = code;
        // The code names the unshifted key; with Shift the character typed is
        // the shifted key when the terminal says it, else the capital letter.
        if (mods & KMOD_SHIFT) {
            if (typable_code(shifted)) c = shifted;
            else if (utf8proc_category(utf8proc_int32_t(c)) == UTF8PROC_CATEGORY_LL)
                c = char32_t(utf8proc_toupper(utf8proc_int32_t(c)));
        }
        k = KeyEvent::chr(c, upper_shift(c));
    }
    if (k) k->modifiers |= mods;
    return k;
}

uint16_t wire_coordinate(uint32_t v) {
    if (v == 0) return 0;
    return v - 1 > 65535u ? uint16_t(65535) : uint16_t(v - 1);
}

// A mouse report's button byte and 1-based position as an event; none for
// buttons this program has no use for (the extra buttons 8-11).
std::optional<MouseEvent> mouse_event(uint32_t cb, uint32_t x, uint32_t y, bool release) {
    MouseEvent m;
    if (cb & 4) m.modifiers |= KMOD_SHIFT;
    if (cb & 8) m.modifiers |= KMOD_ALT;
    if (cb & 16) m.modifiers |= KMOD_CONTROL;
    const uint32_t base = cb & 3;
    if (cb & 128) return std::nullopt;
    if (cb & 64) {
        static constexpr MouseKind WHEEL[] = {MouseKind::ScrollUp, MouseKind::ScrollDown, MouseKind::ScrollLeft,
                                              MouseKind::ScrollRight};
        m.kind = WHEEL[base];
        m.button = MouseButton::None;
    } else {
        static constexpr MouseButton BUTTON[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                                 MouseButton::None};
        m.button = BUTTON[base];
        if (cb & 32) {
            m.kind = base == 3 ? MouseKind::Moved : MouseKind::Drag;
        } else if (release || base == 3) {
            m.kind = MouseKind::Up;
        } else {
            m.kind = MouseKind::Down;
        }
    }
    m.column = wire_coordinate(x);
    m.row = wire_coordinate(y);
    return m;
}

std::optional<KeyEvent> tilde_key(uint32_t n) {
    switch (n) {
        case 1:
        case 7: return KeyEvent::key(KeyCode::Home);
        case 2: return KeyEvent::key(KeyCode::Insert);
        case 3: return KeyEvent::key(KeyCode::Delete);
        case 4:
        case 8: return KeyEvent::key(KeyCode::End);
        case 5: return KeyEvent::key(KeyCode::PageUp);
        case 6: return KeyEvent::key(KeyCode::PageDown);
        default: break;
    }
    // F1-F12 as 11-15, 17-21, 23-24 (16 and 22 are gaps).
    static constexpr uint8_t F_CODES[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    for (uint8_t i = 0; i < 12; ++i) {
        if (F_CODES[i] == n) {
            KeyEvent k = KeyEvent::key(KeyCode::F);
            k.f = uint8_t(i + 1);
            return k;
        }
    }
    return std::nullopt;
}

// The key of a letter that ends a CSI or SS3 sequence (arrows, Home/End, F1-F4).
std::optional<KeyEvent> letter_key(char c) {
    switch (c) {
        case 'A': return KeyEvent::key(KeyCode::Up);
        case 'B': return KeyEvent::key(KeyCode::Down);
        case 'C': return KeyEvent::key(KeyCode::Right);
        case 'D': return KeyEvent::key(KeyCode::Left);
        case 'H': return KeyEvent::key(KeyCode::Home);
        case 'F': return KeyEvent::key(KeyCode::End);
        case 'P':
        case 'Q':
        case 'R':
        case 'S': {
            KeyEvent k = KeyEvent::key(KeyCode::F);
            k.f = uint8_t(c - 'P' + 1);
            return k;
        }
        default: return std::nullopt;
    }
}

const char* key_name(const KeyEvent& k) {
    switch (k.code) {
        case KeyCode::Char: return "Char";
        case KeyCode::Enter: return "Enter";
        case KeyCode::Tab: return "Tab";
        case KeyCode::BackTab: return "BackTab";
        case KeyCode::Backspace: return "Backspace";
        case KeyCode::Esc: return "Esc";
        case KeyCode::Left: return "Left";
        case KeyCode::Right: return "Right";
        case KeyCode::Up: return "Up";
        case KeyCode::Down: return "Down";
        case KeyCode::Home: return "Home";
        case KeyCode::End: return "End";
        case KeyCode::PageUp: return "PageUp";
        case KeyCode::PageDown: return "PageDown";
        case KeyCode::Insert: return "Insert";
        case KeyCode::Delete: return "Delete";
        case KeyCode::F: return "F";
    }
    return "?";
}

std::string modifier_prefix(uint8_t mods) {
    std::string out;
    if (mods & KMOD_CONTROL) out += "Ctrl+";
    if (mods & KMOD_ALT) out += "Alt+";
    if (mods & KMOD_SHIFT) out += "Shift+";
    if (mods & KMOD_SUPER) out += "Super+";
    return out;
}

}  // namespace

std::string describe(const Event& e) {
    char tmp[64];
    if (const auto* k = std::get_if<KeyEvent>(&e)) {
        std::string out = "Key(" + modifier_prefix(k->modifiers);
        if (k->code == KeyCode::Char) {
            if (k->ch >= 0x20 && k->ch != 0x7f && !(k->ch >= 0x80 && k->ch < 0xa0)) {
                append_utf8(out, k->ch);
            } else {
                std::snprintf(tmp, sizeof tmp, "U+%04X", unsigned(k->ch));
                out += tmp;
            }
        } else if (k->code == KeyCode::F) {
            std::snprintf(tmp, sizeof tmp, "F%u", unsigned(k->f));
            out += tmp;
        } else {
            out += key_name(*k);
        }
        if (k->kind == KeyEventKind::Repeat) out += " repeat";
        if (k->kind == KeyEventKind::Release) out += " release";
        return out + ")";
    }
    if (const auto* m = std::get_if<MouseEvent>(&e)) {
        static constexpr const char* KINDS[] = {"Down",       "Up",       "Drag",       "Moved",
                                                "ScrollDown", "ScrollUp", "ScrollLeft", "ScrollRight"};
        static constexpr const char* BUTTONS[] = {"Left", "Right", "Middle", "None"};
        std::snprintf(tmp, sizeof tmp, "Mouse(%s%s %s %u,%u)", modifier_prefix(m->modifiers).c_str(),
                      KINDS[int(m->kind)], BUTTONS[int(m->button)], unsigned(m->column), unsigned(m->row));
        return tmp;
    }
    if (const auto* p = std::get_if<PasteEvent>(&e)) {
        std::string out = "Paste(\"";
        for (const char c : p->text) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b == 0x7f || b == '"' || b == '\\') {
                std::snprintf(tmp, sizeof tmp, "\\x%02x", unsigned(b));
                out += tmp;
            } else {
                out += c;
            }
        }
        return out + "\")";
    }
    if (std::holds_alternative<FocusGained>(e)) return "FocusGained";
    if (std::holds_alternative<FocusLost>(e)) return "FocusLost";
    if (std::holds_alternative<Resumed>(e)) return "Resumed";
    const auto& r = std::get<ResizeEvent>(e);
    std::snprintf(tmp, sizeof tmp, "Resize(%ux%u)", unsigned(r.width), unsigned(r.height));
    return tmp;
}

// ---------------------------------------------------------------------------
// Decoder

void Decoder::feed(std::string_view bytes) {
    buf_.append(bytes);
    process();
}

bool Decoder::pending() const { return !in_paste_ && (in_string_ || !buf_.empty()); }

std::optional<Event> Decoder::next() {
    if (events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

void Decoder::timeout() {
    // A paste in progress keeps waiting for its end marker: a slow link may
    // pause in the middle of a large paste (paste_timeout() ends it).
    if (in_paste_) return;
    if (in_string_) {
        // A string that never ended is dropped. ESC and an introducer with
        // nothing after it was an Alt key (Alt+], Alt+Shift+P, ...).
        if (string_length_ == 0 && buf_.empty() && string_alt_key_ != 0)
            push_key(KeyEvent::chr(string_alt_key_, upper_shift(string_alt_key_)), KMOD_ALT);
        end_string();
        buf_.clear();
        return;
    }
    if (buf_ == "\x1b") {
        events_.emplace_back(KeyEvent::key(KeyCode::Esc));
    } else if (buf_ == "\x1b\x1b") {
        events_.emplace_back(KeyEvent::key(KeyCode::Esc, KMOD_ALT));
    }
    // Anything else still held is the start of a sequence that never
    // finished: it is dropped, never typed.
    buf_.clear();
}

void Decoder::paste_timeout() {
    if (!in_paste_) return;
    // Held bytes that might have begun the end marker are pasted text after all.
    append_paste(buf_);
    buf_.clear();
    end_paste();
}

void Decoder::process() {
    size_t pos = 0;
    while (pos < buf_.size()) {
        if (in_paste_) {
            pos = take_paste(pos);
            if (in_paste_) break;
            continue;
        }
        if (in_string_) {
            pos = skip_string(pos);
            if (in_string_) break;
            continue;
        }
        const size_t used = parse_one(std::string_view(buf_).substr(pos));
        if (used == 0) break;  // the rest needs more bytes
        pos += used;
    }
    buf_.erase(0, pos);
}

void Decoder::append_paste(std::string_view bytes) {
    if (paste_delivered_) return;
    paste_.append(bytes.substr(0, std::min(bytes.size(), MAX_PASTE - paste_.size())));
    if (paste_.size() < MAX_PASTE) return;
    // Full: the text goes out now; the rest of the paste is dropped.
    events_.emplace_back(PasteEvent{clean_paste(paste_)});
    paste_.clear();
    paste_.shrink_to_fit();
    paste_delivered_ = true;
}

void Decoder::end_paste() {
    if (!paste_delivered_) events_.emplace_back(PasteEvent{clean_paste(paste_)});
    paste_.clear();
    paste_.shrink_to_fit();
    paste_delivered_ = false;
    in_paste_ = false;
}

size_t Decoder::take_paste(size_t pos) {
    const std::string_view rest = std::string_view(buf_).substr(pos);
    const size_t end = rest.find(PASTE_END);
    size_t take = end;
    if (end == std::string_view::npos) {
        // Keep back a tail that may be the start of the end marker.
        size_t keep = std::min(rest.size(), PASTE_END.size() - 1);
        while (keep > 0 && rest.substr(rest.size() - keep) != PASTE_END.substr(0, keep)) --keep;
        take = rest.size() - keep;
    }
    append_paste(rest.substr(0, take));
    if (end == std::string_view::npos) return pos + take;
    end_paste();
    return pos + end + PASTE_END.size();
}

void Decoder::begin_string(char32_t alt_key) {
    in_string_ = true;
    string_length_ = 0;
    string_alt_key_ = alt_key;
}

void Decoder::end_string() {
    in_string_ = false;
    string_length_ = 0;
    string_alt_key_ = 0;
}

size_t Decoder::skip_string(size_t pos) {
    const std::string_view s = buf_;
    for (size_t i = pos; i < s.size(); ++i) {
        const char b = s[i];
        if (b == BEL) {
            end_string();
            return i + 1;
        }
        if (b == '\x1b' || b == '\xc2') {
            // ESC \ or the C1 character ST (C2 9C) ends the string; ESC and
            // anything else abandons it, and the ESC starts what comes next.
            if (i + 1 >= s.size()) return i;  // wait for the next byte
            const char next = s[i + 1];
            if ((b == '\x1b' && next == '\\') || (b == '\xc2' && next == '\x9c')) {
                end_string();
                return i + 2;
            }
            if (b == '\x1b') {
                end_string();
                return i;
            }
        }
        if (++string_length_ > MAX_STRING) {
            end_string();
            return i;
        }
    }
    return s.size();
}

void Decoder::push_key(KeyEvent k, uint8_t extra_mods) {
    k.modifiers |= extra_mods;
    events_.emplace_back(k);
}

size_t Decoder::parse_one(std::string_view s) {
    if (s[0] == '\x1b') return parse_escape(s);
    return parse_plain_key(s, 0, KMOD_NONE);
}

size_t Decoder::parse_plain_key(std::string_view s, size_t at, uint8_t extra_mods) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x20 || b == 0x7f) {
        push_key(control_key(b), extra_mods);
        return 1;
    }
    char32_t c = 0;
    const int n = decode_utf8(s, at, c);
    if (n == 0) return 0;
    if (n < 0) return 1;  // invalid byte: dropped
    if (is_c1_string_introducer(c)) begin_string(0);
    else if (!is_c1_control(c)) push_key(KeyEvent::chr(c, upper_shift(c)), extra_mods);
    return size_t(n);
}

size_t Decoder::parse_escape(std::string_view s) {
    if (s.size() < 2) return 0;
    const auto b = static_cast<unsigned char>(s[1]);
    if (b == '[') return parse_csi(s, KMOD_NONE);
    if (b == 'O') return parse_ss3(s, KMOD_NONE);
    if (b == 0x1b) {
        // ESC ESC: Alt+Esc, or Alt with the sequence that follows.
        if (s.size() < 3) return 0;
        if (s[2] == '[' || s[2] == 'O') {
            const std::string_view inner = s.substr(1);
            const size_t n = s[2] == '[' ? parse_csi(inner, KMOD_ALT) : parse_ss3(inner, KMOD_ALT);
            return n == 0 ? 0 : n + 1;
        }
        push_key(KeyEvent::key(KeyCode::Esc), KMOD_ALT);
        return 2;
    }
    if (is_string_introducer(char(b))) {
        // A control string: a terminal's reply or report, never typed.
        begin_string(char32_t(b));
        return 2;
    }
    // ESC and a key: that key with Alt (ESC and an invalid byte: both dropped).
    const size_t n = parse_plain_key(s, 1, KMOD_ALT);
    return n == 0 ? 0 : 1 + n;
}

size_t Decoder::parse_ss3(std::string_view s, uint8_t extra_mods) {
    if (s.size() < 3) return 0;
    const auto b = static_cast<unsigned char>(s[2]);
    if (b < 0x20 || b > 0x7e) return 2;  // broken: drop ESC O, decode the byte on its own
    if (auto k = letter_key(char(b))) push_key(*k, extra_mods);
    return 3;
}

size_t Decoder::parse_csi(std::string_view s, uint8_t extra_mods) {
    // Normal (X10) mouse report: CSI M and three raw bytes.
    if (s.size() >= 3 && s[2] == 'M') {
        if (s.size() < 6) return 0;
        const auto cb = static_cast<unsigned char>(s[3]);
        const auto cx = static_cast<unsigned char>(s[4]);
        const auto cy = static_cast<unsigned char>(s[5]);
        if (cb >= 32 && cx >= 32 && cy >= 32) {
            if (auto m = mouse_event(cb - 32u, cx - 32u, cy - 32u, false)) events_.emplace_back(*m);
        }
        return 6;
    }
    size_t i = 2;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x40 && c <= 0x7e) break;   // final byte
        if (c < 0x20 || c > 0x7e) return i;  // broken: drop what came before this byte
        if (i >= MAX_SEQUENCE) return i;     // runaway: drop it
        ++i;
    }
    if (i >= s.size()) return 0;
    handle_csi(s.substr(2, i - 2), s[i], extra_mods);
    return i + 1;
}

void Decoder::handle_csi(std::string_view params, char final_byte, uint8_t extra_mods) {
    if (!params.empty() && params[0] == '<') {
        // SGR mouse report: CSI < b ; x ; y (M press/motion, m release).
        if (final_byte != 'M' && final_byte != 'm') return;
        const auto n = csi_numbers(params.substr(1));
        if (!n || n->size() != 3) return;
        if (auto m = mouse_event((*n)[0], (*n)[1], (*n)[2], final_byte == 'm')) events_.emplace_back(*m);
        return;
    }
    const auto fields = csi_fields(params);
    if (!fields) return;  // private markers, intermediates: nothing we read
    const size_t count = fields->size();
    const auto sub = [&](size_t i, size_t j) -> uint32_t {
        return i < count && j < (*fields)[i].size() ? (*fields)[i][j] : 0;
    };
    const auto param = [&](size_t i) { return sub(i, 0); };
    switch (final_byte) {
        case 'u':
            // CSI code[:shifted[:base]] [; modifiers[:event]] [; text] u
            if (auto k = key_from_code(param(0), sub(0, 1), modifier_param(param(1)))) {
                const uint32_t event = sub(1, 1);
                if (event == 2) k->kind = KeyEventKind::Repeat;
                if (event == 3) k->kind = KeyEventKind::Release;
                push_key(*k, extra_mods);
            }
            return;
        case 'M':
            // urxvt mouse report: CSI b ; x ; y M, the button byte offset by 32.
            if (count == 3 && param(0) >= 32) {
                if (auto m = mouse_event(param(0) - 32, param(1), param(2), false)) events_.emplace_back(*m);
            }
            return;
        case 'Z':
            push_key(KeyEvent::key(KeyCode::BackTab, KMOD_SHIFT), uint8_t(extra_mods | modifier_param(param(1))));
            return;
        case 'I':
            if (count == 0) events_.emplace_back(FocusGained{});
            return;
        case 'O':
            if (count == 0) events_.emplace_back(FocusLost{});
            return;
        case '~':
            if (param(0) == 200) {
                in_paste_ = true;
                paste_.clear();
                return;
            }
            if (param(0) == 27) {
                // xterm modifyOtherKeys: CSI 27 ; modifiers ; code ~
                if (count < 3) return;
                if (auto k = key_from_code(param(2), 0, modifier_param(param(1)))) push_key(*k, extra_mods);
                return;
            }
            if (auto k = tilde_key(param(0))) push_key(*k, uint8_t(extra_mods | modifier_param(param(1))));
            return;
        default:
            if (count <= 2) {
                if (auto k = letter_key(final_byte)) push_key(*k, uint8_t(extra_mods | modifier_param(param(1))));
            }
            return;
    }
}

// ---------------------------------------------------------------------------
// InputReader

namespace {

// The self-pipe of SIGWINCH and of the resume after a stop, shared by the
// whole process. The handlers only write one byte to it.
std::atomic<int> g_winch_write{-1};
int g_winch_read = -1;
std::once_flag g_winch_once;
constexpr char WAKE_RESIZE = 1;
constexpr char WAKE_RESUMED = 2;

void wake(char byte) {
    const int saved = errno;
    const int fd = g_winch_write.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const ssize_t r = ::write(fd, &byte, 1);
        (void)r;  // a full pipe already holds a wake-up
    }
    errno = saved;
}

void on_winch(int) { wake(WAKE_RESIZE); }

void install_winch_pipe() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;  // no resize events then
    g_winch_read = fds[0];
    g_winch_write.store(fds[1]);
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
}

}  // namespace

void notify_resumed() noexcept { wake(WAKE_RESUMED); }

InputReader::InputReader(int fd) : fd_(fd) { std::call_once(g_winch_once, install_winch_pipe); }

InputReader::~InputReader() = default;

ResizeEvent InputReader::current_size() const {
    struct winsize ws {};
    if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return {};
    return ResizeEvent{ws.ws_col, ws.ws_row};
}

std::variant<std::monostate, Event, std::string> InputReader::poll(std::chrono::milliseconds timeout) {
    using PollResult = std::variant<std::monostate, Event, std::string>;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    // When held input is resolved without more bytes: a sequence or control
    // string after ESC_WAIT, a paste after PASTE_WAIT.
    const auto quiet_deadline = [this]() -> std::optional<Clock::time_point> {
        if (decoder_.pending()) return pending_since_ + ESC_WAIT;
        if (decoder_.in_paste()) return pending_since_ + PASTE_WAIT;
        return std::nullopt;
    };
    const auto resolve_quiet = [this] {
        if (decoder_.pending()) decoder_.timeout();
        else decoder_.paste_timeout();
    };
    for (;;) {
        if (auto e = decoder_.next()) return std::move(*e);
        const auto now = Clock::now();
        const auto quiet = quiet_deadline();
        if (quiet && now >= *quiet) {
            resolve_quiet();
            continue;
        }
        const auto until = quiet ? std::min(deadline, *quiet) : deadline;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        const int wait_ms = int(std::clamp<int64_t>(wait.count(), 0, 60 * 60 * 1000));

        struct pollfd fds[2] = {{fd_, POLLIN, 0}, {g_winch_read, POLLIN, 0}};
        const nfds_t count = g_winch_read >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return sys::error_text("Failed to wait for input", errno);
        }
        if (ready == 0) {
            // Time is up unless held input is due first (the loop resolves it).
            const auto later = Clock::now();
            const auto due = quiet_deadline();
            if (!(due && later >= *due) && later >= deadline) return std::monostate{};
            continue;
        }
        if (count == 2 && (fds[1].revents & POLLIN)) {
            char drain[64];
            bool resumed = false;
            for (;;) {
                const auto got = sys::read_some(g_winch_read, drain);
                if (!got || *got == 0) break;
                resumed = resumed || std::find(drain, drain + *got, WAKE_RESUMED) != drain + *got;
            }
            // A resume redraws everything, a new size included.
            if (resumed) return PollResult(std::in_place_index<1>, std::in_place_type<Resumed>);
            const ResizeEvent size = current_size();
            return PollResult(std::in_place_index<1>, std::in_place_type<ResizeEvent>, size);
        }
        if (fds[0].revents & POLLNVAL) return std::string("Failed to read input: invalid file descriptor");
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char bytes[4096];
            const auto r = sys::read_some(fd_, bytes);
            if (!r) {
                if (r.error() == EAGAIN) continue;
                return sys::error_text("Failed to read input", r.error());
            }
            if (*r == 0) return std::string("End of input");
            decoder_.feed(std::string_view(bytes, *r));
            pending_since_ = Clock::now();
        }
    }
}

}  // namespace kelvane::tui
