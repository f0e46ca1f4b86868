// Input events and the byte decoder that produces them.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvane::tui {

enum class KeyCode {
    Char,  // `ch` holds the code point
    Enter,
    Tab,
    BackTab,
    Backspace,
    Esc,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F,  // `f` holds 1..12
};

enum KeyModifiers : uint8_t {
    KMOD_NONE = 0,
    KMOD_SHIFT = 1,
    KMOD_CONTROL = 2,
    KMOD_ALT = 4,
    KMOD_SUPER = 8,
};

enum class KeyEventKind { Press, Repeat, Release };

struct KeyEvent {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;  // for KeyCode::Char
    uint8_t f = 0;    // for KeyCode::F
    uint8_t modifiers = KMOD_NONE;
    KeyEventKind kind = KeyEventKind::Press;

    static KeyEvent chr(char32_t c, uint8_t mods = KMOD_NONE) {
        KeyEvent k;
        k.code = KeyCode::Char;
        k.ch = c;
        k.modifiers = mods;
        return k;
    }
    static KeyEvent key(KeyCode c, uint8_t mods = KMOD_NONE) {
        KeyEvent k;
        k.code = c;
        k.modifiers = mods;
        return k;
    }
    bool is_char(char32_t c) const { return code == KeyCode::Char && ch == c; }
    bool has(uint8_t m) const { return (modifiers & m) == m; }
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseButton { Left, Right, Middle, None };
enum class MouseKind { Down, Up, Drag, Moved, ScrollDown, ScrollUp, ScrollLeft, ScrollRight };

struct MouseEvent {
    MouseKind kind = MouseKind::Moved;
    MouseButton button = MouseButton::None;
    uint16_t column = 0;  // 0-based
    uint16_t row = 0;     // 0-based
    uint8_t modifiers = KMOD_NONE;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct PasteEvent {
    std::string text;
    friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};
struct FocusGained {
    friend bool operator==(const FocusGained&, const FocusGained&) = default;
};
struct FocusLost {
    friend bool operator==(const FocusLost&, const FocusLost&) = default;
};
struct ResizeEvent {
    uint16_t width = 0, height = 0;
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// The process went on after a stop and took the terminal again: the screen
// must be drawn anew, and mouse capture is on.
struct Resumed {
    friend bool operator==(const Resumed&, const Resumed&) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, PasteEvent, FocusGained, FocusLost, ResizeEvent, Resumed>;

// A readable description of an event, for tests and debugging.
std::string describe(const Event& e);

// A pure state machine from bytes to events. feed() takes bytes as they
// arrive; complete events queue up; an ESC (or an unfinished sequence)
// waits for more bytes until timeout() is called after the caller's short
// wait, which turns a lone ESC into Esc (and drops an unfinished sequence,
// never typing its bytes). Unknown sequences are dropped whole. A UTF-8
// character split across two feeds is one key; invalid bytes and the C1
// control characters U+0080-U+009F are dropped. An uppercase letter carries
// Shift; C0 bytes are Ctrl+letter (0x1c-0x1f: Ctrl+4..7), ESC before a key
// adds Alt. Keys reported by code, CSI code[:shifted] ; modifiers[:event] u
// and xterm's CSI 27 ; modifiers ; code ~, are that key with its modifiers
// (Shift and a letter: the capital letter), the keypad's private-use codes
// their keys, other private-use codes nothing.
//
// Control strings (OSC ESC ], DCS ESC P, APC ESC _, PM ESC ^, SOS ESC X,
// or their C1 characters), such as a terminal's late answer to another
// program's query, are skipped up to their end (BEL, ESC \ or the C1
// character ST) and give no event. ESC and anything else inside one
// abandons it and is read afresh; one that does not end is dropped after
// MAX_STRING bytes or at timeout() (where ESC and the introducer alone,
// with nothing after it, is the Alt key it also stands for).
//
// A bracketed paste becomes one PasteEvent (CRLF and CR as LF, invalid
// UTF-8 as U+FFFD): at its end marker, when it reaches MAX_PASTE bytes (the
// rest up to its end is dropped), or at paste_timeout(), which the caller calls
// after a quiet time and which keeps the text gathered so far. timeout()
// leaves a paste waiting.
class Decoder {
public:
    // The text a paste keeps: what follows up to its end is dropped.
    static constexpr size_t MAX_PASTE = size_t(16) << 20;
    // The longest control string skipped: the bytes after it are read as
    // keys again.
    static constexpr size_t MAX_STRING = size_t(1) << 20;
    void feed(std::string_view bytes);
    void timeout();
    void paste_timeout();
    // True while bytes are held waiting for the rest of a sequence or a
    // control string has not ended (not while a paste is being gathered).
    bool pending() const;
    bool in_paste() const { return in_paste_; }
    std::optional<Event> next();
    bool has_events() const { return !events_.empty(); }

private:
    void process();
    size_t take_paste(size_t pos);
    void append_paste(std::string_view bytes);
    void end_paste();
    void begin_string(char32_t alt_key);
    void end_string();
    size_t skip_string(size_t pos);                                             // the next position to read
    size_t parse_one(std::string_view s);                                       // bytes used; 0 = needs more
    size_t parse_plain_key(std::string_view s, size_t at, uint8_t extra_mods);  // a control byte or a character
    size_t parse_escape(std::string_view s);
    size_t parse_csi(std::string_view s, uint8_t extra_mods);
    size_t parse_ss3(std::string_view s, uint8_t extra_mods);
    void handle_csi(std::string_view params, char final_byte, uint8_t extra_mods);
    void push_key(KeyEvent k, uint8_t extra_mods);
    std::string buf_;
    bool in_paste_ = false;
    bool paste_delivered_ = false;  // the paste reached its size bound and went out
    std::string paste_;
    bool in_string_ = false;
    size_t string_length_ = 0;
    char32_t string_alt_key_ = 0;  // the key after ESC that began the string (0: none)
    std::deque<Event> events_;
};

// Reads terminal input from a file descriptor with a time-out, turning
// SIGWINCH into a ResizeEvent and notify_resumed() into a Resumed event
// (through a self-pipe; the handlers only write one byte). A lone ESC, an
// unfinished sequence or control string is resolved after ESC_WAIT without
// input; a bracketed paste without its end marker ends after PASTE_WAIT
// without input.
class InputReader {
public:
    static constexpr std::chrono::milliseconds ESC_WAIT{30};
    static constexpr std::chrono::milliseconds PASTE_WAIT{1000};
    explicit InputReader(int fd = 0);
    ~InputReader();
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;
    // Waits at most `timeout` for an event. none = no event within the time;
    // an error text when reading fails (std::unexpected-style variant).
    std::variant<std::monostate, Event, std::string> poll(std::chrono::milliseconds timeout);

private:
    ResizeEvent current_size() const;
    int fd_;
    Decoder decoder_;
    std::chrono::steady_clock::time_point pending_since_{};
};

// Wakes the input reader with a Resumed event. Async-signal-safe (one
// write to the self-pipe); does nothing before a reader was made.
void notify_resumed() noexcept;

}  // namespace kelvane::tui
