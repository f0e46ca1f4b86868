/*
 * Tests the input Decoder, which turns terminal bytes into key, mouse, focus, resize and paste
 * events, and the InputReader, which reads a file descriptor and feeds such a decoder. Bytes go in
 * through feed(), and events come out of next() one at a time. Bytes that may still start a longer
 * sequence stay held, as pending() reports, until more input arrives or timeout() resolves them. A
 * bracketed paste waits for its end marker or for paste_timeout(). The shared case table is
 * decoded whole, a byte at a time, and split at every position. The reader tests use a pipe or a
 * pseudo-terminal and poll(), which returns nothing, an event or an error message.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tui/input.h"

namespace kelvane::tui {
namespace {

using Events = std::vector<Event>;

KeyEvent ch(char32_t c, uint8_t mods = KMOD_NONE) { return KeyEvent::chr(c, mods); }
KeyEvent key(KeyCode c, uint8_t mods = KMOD_NONE) { return KeyEvent::key(c, mods); }
// Function keys share KeyCode::F, and their number is held in the separate field f.
KeyEvent fkey(uint8_t n, uint8_t mods = KMOD_NONE) {
    KeyEvent k = KeyEvent::key(KeyCode::F, mods);
    k.f = n;
    return k;
}
MouseEvent mouse(MouseKind kind, MouseButton button, uint16_t col, uint16_t row, uint8_t mods = KMOD_NONE) {
    MouseEvent m;
    m.kind = kind;
    m.button = button;
    m.column = col;
    m.row = row;
    m.modifiers = mods;
    return m;
}

// Joins describe() of each event, so a failed comparison prints both lists in readable form.
std::string show(const Events& events) {
    std::string out;
    for (const auto& e : events) out += describe(e) + " ";
    return out;
}

// Pulls events until next() returns none; held bytes stay in the decoder.
Events drain(Decoder& d) {
    Events out;
    while (auto e = d.next()) out.push_back(*e);
    return out;
}

// Drains after every single byte, so the decoder must keep partial sequences across feeds and
// still yield the same events in order.
Events decode_bytewise(std::string_view bytes) {
    Decoder d;
    Events out;
    for (const char c : bytes) {
        d.feed(std::string_view(&c, 1));
        for (auto& e : drain(d)) out.push_back(e);
    }
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    Events expected;
};

const std::vector<Case>& decoder_cases() {
    using K = KeyCode;
    using MK = MouseKind;
    using MB = MouseButton;
    // Modifier parameters are one more than a bit mask: 2 is Shift, 3 Alt, 5 Control, 9 Super and
    // 13 Control plus Super. In "lock bits ignored", 69 - 1 = 68 = 64 + 4, so only Control is
    // kept. Mouse coordinates are 1-based on the wire and 0-based in events, so 10;5 becomes
    // column 9, row 4. In SGR button codes, 32 adds motion, 64 to 67 are wheels, and 4, 8 and 16
    // add Shift, Alt and Control; 81 = 65 + 16 is a Control wheel-down. In X10, " *%" gives 32-32
    // = 0 (left), 42-32-1 = 9 and 37-32-1 = 4.
    static const std::vector<Case> cases = {
        // Characters.
        {"ascii", "a", {ch('a')}},
        {"uppercase carries shift", "S", {ch('S', KMOD_SHIFT)}},
        {"non-ascii uppercase carries shift", "\xc3\x89", {ch(U'\u00c9', KMOD_SHIFT)}},
        {"two-byte char", "\xc3\xa9", {ch(U'\u00e9')}},
        {"three-byte char", "\xe2\x82\xac", {ch(U'\u20ac')}},
        {"four-byte char", "\xf0\x9f\x98\x80", {ch(U'\U0001F600')}},
        {"digits and space", "1 ", {ch('1'), ch(' ')}},
        {"several keys in one read", "ab\x1b[Ac", {ch('a'), ch('b'), key(K::Up), ch('c')}},
        // Control bytes.
        {"ctrl-a", "\x01", {ch('a', KMOD_CONTROL)}},
        {"ctrl-c", "\x03", {ch('c', KMOD_CONTROL)}},
        {"ctrl-z", "\x1a", {ch('z', KMOD_CONTROL)}},
        {"ctrl-space", std::string("\0", 1), {ch(' ', KMOD_CONTROL)}},
        {"tab", "\t", {key(K::Tab)}},
        {"enter cr", "\r", {key(K::Enter)}},
        {"enter lf", "\n", {key(K::Enter)}},
        {"backspace bs", "\x08", {key(K::Backspace)}},
        {"backspace del", "\x7f", {key(K::Backspace)}},
        {"ctrl-4", "\x1c", {ch('4', KMOD_CONTROL)}},
        {"ctrl-7", "\x1f", {ch('7', KMOD_CONTROL)}},
        // Alt through an ESC prefix.
        {"alt-a",
         "\x1b"
         "a",
         {ch('a', KMOD_ALT)}},
        {"alt-shift-a",
         "\x1b"
         "A",
         {ch('A', KMOD_ALT | KMOD_SHIFT)}},
        {"alt-ctrl-a", "\x1b\x01", {ch('a', KMOD_ALT | KMOD_CONTROL)}},
        {"alt-backspace", "\x1b\x7f", {key(K::Backspace, KMOD_ALT)}},
        {"alt-enter", "\x1b\r", {key(K::Enter, KMOD_ALT)}},
        {"alt-utf8", "\x1b\xc3\xa9", {ch(U'\u00e9', KMOD_ALT)}},
        {"alt-up as esc esc csi", "\x1b\x1b[A", {key(K::Up, KMOD_ALT)}},
        {"alt-esc then key", "\x1b\x1bq", {key(K::Esc, KMOD_ALT), ch('q')}},
        // Cursor keys.
        {"up", "\x1b[A", {key(K::Up)}},
        {"down", "\x1b[B", {key(K::Down)}},
        {"right", "\x1b[C", {key(K::Right)}},
        {"left", "\x1b[D", {key(K::Left)}},
        {"ss3 up", "\x1bOA", {key(K::Up)}},
        {"shift-up", "\x1b[1;2A", {key(K::Up, KMOD_SHIFT)}},
        {"alt-left", "\x1b[1;3D", {key(K::Left, KMOD_ALT)}},
        {"ctrl-right", "\x1b[1;5C", {key(K::Right, KMOD_CONTROL)}},
        {"shift-alt-ctrl-up", "\x1b[1;8A", {key(K::Up, KMOD_SHIFT | KMOD_ALT | KMOD_CONTROL)}},
        {"super-down", "\x1b[1;9B", {key(K::Down, KMOD_SUPER)}},
        {"home csi h", "\x1b[H", {key(K::Home)}},
        {"end csi f", "\x1b[F", {key(K::End)}},
        {"home ss3", "\x1bOH", {key(K::Home)}},
        {"end ss3", "\x1bOF", {key(K::End)}},
        {"home 1~", "\x1b[1~", {key(K::Home)}},
        {"home 7~", "\x1b[7~", {key(K::Home)}},
        {"end 4~", "\x1b[4~", {key(K::End)}},
        {"end 8~", "\x1b[8~", {key(K::End)}},
        {"ctrl-home", "\x1b[1;5H", {key(K::Home, KMOD_CONTROL)}},
        {"insert", "\x1b[2~", {key(K::Insert)}},
        {"delete", "\x1b[3~", {key(K::Delete)}},
        {"ctrl-delete", "\x1b[3;5~", {key(K::Delete, KMOD_CONTROL)}},
        {"page up", "\x1b[5~", {key(K::PageUp)}},
        {"page down", "\x1b[6~", {key(K::PageDown)}},
        {"back tab", "\x1b[Z", {key(K::BackTab, KMOD_SHIFT)}},
        // Function keys.
        {"f1 ss3", "\x1bOP", {fkey(1)}},
        {"f4 ss3", "\x1bOS", {fkey(4)}},
        {"f1 csi 11~", "\x1b[11~", {fkey(1)}},
        {"f5", "\x1b[15~", {fkey(5)}},
        {"f6", "\x1b[17~", {fkey(6)}},
        {"f10", "\x1b[21~", {fkey(10)}},
        {"f11", "\x1b[23~", {fkey(11)}},
        {"f12", "\x1b[24~", {fkey(12)}},
        {"shift-f5", "\x1b[15;2~", {fkey(5, KMOD_SHIFT)}},
        {"ctrl-f1 csi 1;5P", "\x1b[1;5P", {fkey(1, KMOD_CONTROL)}},
        {"shift-f4 csi 1;2S", "\x1b[1;2S", {fkey(4, KMOD_SHIFT)}},
        {"unused code 16~", "\x1b[16~", {}},
        {"unused code 22~", "\x1b[22~", {}},
        // Keys by code: CSI code ; modifiers u and xterm's CSI 27 ; modifiers ; code ~.
        {"csi u plain letter", "\x1b[97u", {ch('a')}},
        {"csi u ctrl-c", "\x1b[99;5u", {ch('c', KMOD_CONTROL)}},
        {"csi u super-c", "\x1b[99;9u", {ch('c', KMOD_SUPER)}},
        {"csi u super-s", "\x1b[115;9u", {ch('s', KMOD_SUPER)}},
        {"csi u ctrl-super-s", "\x1b[115;13u", {ch('s', KMOD_CONTROL | KMOD_SUPER)}},
        {"csi u alt-q", "\x1b[113;3u", {ch('q', KMOD_ALT)}},
        {"csi u shift-s is the capital", "\x1b[115;2u", {ch('S', KMOD_SHIFT)}},
        {"csi u shifted key given", "\x1b[49:33;2u", {ch('!', KMOD_SHIFT)}},
        {"csi u ctrl-shift-a", "\x1b[97;6u", {ch('A', KMOD_SHIFT | KMOD_CONTROL)}},
        {"csi u non-ascii", "\x1b[233;5u", {ch(U'\u00e9', KMOD_CONTROL)}},
        {"csi u enter, tab, esc, backspace",
         "\x1b[13u\x1b[9u\x1b[27u\x1b[127u",
         {key(K::Enter), key(K::Tab), key(K::Esc), key(K::Backspace)}},
        {"csi u shift-tab", "\x1b[9;2u", {key(K::BackTab, KMOD_SHIFT)}},
        {"csi u ctrl-enter", "\x1b[13;5u", {key(K::Enter, KMOD_CONTROL)}},
        {"csi u lock bits ignored", "\x1b[99;69u", {ch('c', KMOD_CONTROL)}},
        {"csi u repeat", "\x1b[106;1:2u", {[] {
             // The ":2" after the modifier field marks a repeat. The event is built in an
             // immediately invoked lambda because its kind has to be set after chr().
             KeyEvent k = KeyEvent::chr('j');
             k.kind = KeyEventKind::Repeat;
             return k;
         }()}},
        {"csi u release", "\x1b[106;1:3u", {[] {
             // ":3" marks a release, set the same way on a plain 'j'.
             KeyEvent k = KeyEvent::chr('j');
             k.kind = KeyEventKind::Release;
             return k;
         }()}},
        {"csi u with text field", "\x1b[97;1;97u", {ch('a')}},
        {"csi u keypad digit and enter", "\x1b[57400u\x1b[57414u", {ch('1'), key(K::Enter)}},
        {"csi u keypad up", "\x1b[57419;5u", {key(K::Up, KMOD_CONTROL)}},
        {"csi u modifier key alone", "\x1b[57441;2u", {}},
        {"csi u media key", "\x1b[57428u", {}},
        {"csi u C1 code", "\x1b[155u", {}},
        {"csi u surrogate code", "\x1b[55296u", {}},
        {"csi u above unicode", "\x1b[1114112u", {}},
        {"csi u huge code saturates and drops", "\x1b[99999999999u", {}},
        {"alt prefix and csi u", "\x1b\x1b[99;5u", {ch('c', KMOD_CONTROL | KMOD_ALT)}},
        {"kitty flags reply dropped", "\x1b[?1u", {}},
        {"modify other keys ctrl-c", "\x1b[27;5;99~", {ch('c', KMOD_CONTROL)}},
        {"modify other keys super-s", "\x1b[27;9;115~", {ch('s', KMOD_SUPER)}},
        {"modify other keys shift gives the character", "\x1b[27;2;83~", {ch('S', KMOD_SHIFT)}},
        {"modify other keys ctrl-enter", "\x1b[27;5;13~", {key(K::Enter, KMOD_CONTROL)}},
        {"modify other keys ctrl-shift-tab", "\x1b[27;6;9~", {key(K::BackTab, KMOD_SHIFT | KMOD_CONTROL)}},
        {"modify other keys without a code", "\x1b[27;5~", {}},
        {"modify other keys escape code", "\x1b[27;1;27~", {key(K::Esc)}},
        // Focus.
        {"focus in", "\x1b[I", {FocusGained{}}},
        {"focus out", "\x1b[O", {FocusLost{}}},
        // SGR mouse.
        {"sgr left press", "\x1b[<0;10;5M", {mouse(MK::Down, MB::Left, 9, 4)}},
        {"sgr left release", "\x1b[<0;10;5m", {mouse(MK::Up, MB::Left, 9, 4)}},
        {"sgr middle press", "\x1b[<1;3;4M", {mouse(MK::Down, MB::Middle, 2, 3)}},
        {"sgr right press at origin", "\x1b[<2;1;1M", {mouse(MK::Down, MB::Right, 0, 0)}},
        {"sgr drag", "\x1b[<32;3;4M", {mouse(MK::Drag, MB::Left, 2, 3)}},
        {"sgr move", "\x1b[<35;3;4M", {mouse(MK::Moved, MB::None, 2, 3)}},
        {"sgr wheel up", "\x1b[<64;3;4M", {mouse(MK::ScrollUp, MB::None, 2, 3)}},
        {"sgr wheel down", "\x1b[<65;3;4M", {mouse(MK::ScrollDown, MB::None, 2, 3)}},
        {"sgr wheel left", "\x1b[<66;3;4M", {mouse(MK::ScrollLeft, MB::None, 2, 3)}},
        {"sgr wheel right", "\x1b[<67;3;4M", {mouse(MK::ScrollRight, MB::None, 2, 3)}},
        {"sgr shift", "\x1b[<4;1;1M", {mouse(MK::Down, MB::Left, 0, 0, KMOD_SHIFT)}},
        {"sgr alt", "\x1b[<8;1;1M", {mouse(MK::Down, MB::Left, 0, 0, KMOD_ALT)}},
        {"sgr ctrl wheel", "\x1b[<81;1;1M", {mouse(MK::ScrollDown, MB::None, 0, 0, KMOD_CONTROL)}},
        {"sgr zero coordinates", "\x1b[<0;0;0M", {mouse(MK::Down, MB::Left, 0, 0)}},
        {"sgr huge coordinates saturate", "\x1b[<0;70000;99999999999M", {mouse(MK::Down, MB::Left, 65535, 65535)}},
        {"sgr extra buttons dropped", "\x1b[<128;1;1M", {}},
        {"sgr two numbers dropped", "\x1b[<0;1M", {}},
        // urxvt mouse.
        {"urxvt press", "\x1b[32;10;5M", {mouse(MK::Down, MB::Left, 9, 4)}},
        {"urxvt release", "\x1b[35;10;5M", {mouse(MK::Up, MB::None, 9, 4)}},
        {"urxvt wheel up", "\x1b[96;1;1M", {mouse(MK::ScrollUp, MB::None, 0, 0)}},
        // Normal (X10) mouse: button, column and row bytes offset by 32.
        {"x10 press",
         "\x1b[M"
         " *%",
         {mouse(MK::Down, MB::Left, 9, 4)}},
        {"x10 release", "\x1b[M#!!", {mouse(MK::Up, MB::None, 0, 0)}},
        {"x10 wheel down", "\x1b[Ma!!", {mouse(MK::ScrollDown, MB::None, 0, 0)}},
        {"x10 ctrl drag", "\x1b[MP!!", {mouse(MK::Drag, MB::Left, 0, 0, KMOD_CONTROL)}},
        {"x10 then key", "\x1b[M !!x", {mouse(MK::Down, MB::Left, 0, 0), ch('x')}},
        // Bracketed paste.
        {"paste", "\x1b[200~hello\x1b[201~", {PasteEvent{"hello"}}},
        {"empty paste", "\x1b[200~\x1b[201~", {PasteEvent{""}}},
        {"paste line ends", "\x1b[200~a\r\nb\rc\nd\x1b[201~", {PasteEvent{"a\nb\nc\nd"}}},
        {"paste keeps escapes and controls", "\x1b[200~x\x1b[Ay\t\x01\x1b[201~", {PasteEvent{"x\x1b[Ay\t\x01"}}},
        {"paste invalid utf8 replaced", "\x1b[200~a\xffz\x1b[201~", {PasteEvent{"a\xef\xbf\xbdz"}}},
        {"paste then key", "\x1b[200~p\x1b[201~q", {PasteEvent{"p"}, ch('q')}},
        {"paste of an end-marker prefix", "\x1b[200~a\x1b[20x\x1b[201~", {PasteEvent{"a\x1b[20x"}}},
        // Control strings: a terminal's replies are skipped, never typed.
        {"osc colour reply", "\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\", {}},
        {"dcs status reply", "\x1bP1$r0;1q\x1b\\", {}},
        {"osc reply between keys",
         "a\x1b]10;rgb:ffff/ffff/ffff\x07"
         "b",
         {ch('a'), ch('b')}},
        {"string holding utf-8 and a c2 byte", "\x1b]2;\xc2\xa3 caf\xc3\xa9\x07q", {ch('q')}},
        {"esc inside a string starts a key", "\x1b]11;rgb\x1b[Aq", {key(K::Up), ch('q')}},
        {"paste inside a string", "\x1b]0;x\x1b[200~p\x1b[201~", {PasteEvent{"p"}}},
        {"c1 osc with c1 st",
         "\xc2\x9d"
         "11;rgb:0/0/0\xc2\x9c"
         "q",
         {ch('q')}},
        {"c1 dcs with esc st",
         "\xc2\x90"
         "1$r0q\x1b\\q",
         {ch('q')}},
        // Dropped: unknown, malformed or stray sequences, invalid UTF-8.
        {"unknown csi", "\x1b[99X", {}},
        {"unknown csi then key", "\x1b[99Xa", {ch('a')}},
        {"terminal reply with private marker", "\x1b[?1;2c", {}},
        {"stray paste end", "\x1b[201~", {}},
        {"unknown ss3", "\x1bOx", {}},
        {"csi broken by a control byte", "\x1b[1;\x01", {ch('a', KMOD_CONTROL)}},
        {"csi broken by esc", "\x1b[1\x1b[B", {key(KeyCode::Down)}},
        {"csi with too many params", "\x1b[1;2;3A", {}},
        {"x10 with bytes below 32", "\x1b[M\x01!!a", {ch('a')}},
        {"lone continuation byte",
         "\x80"
         "a",
         {ch('a')}},
        {"invalid lead byte", "\xff", {}},
        {"truncated char then ascii", "\xc3(", {ch('(')}},
        {"overlong encoding", "\xc0\xaf", {}},
        {"surrogate", "\xed\xa0\x80", {}},
        {"above unicode", "\xf4\x90\x80\x80", {}},
        {"c1 control character",
         "\xc2\x9b"
         "A",
         {ch('A', KMOD_SHIFT)}},
        {"alt with c1 control character", "\x1b\xc2\x85", {}},
        {"esc and an invalid byte",
         "\x1b\xff"
         "a",
         {ch('a')}},
    };
    // The function-local static is built on the first call, and both table-driven tests below read
    // the same cases.
    return cases;
}

TEST(Decoder, BytesBecomeEvents) {
    for (const auto& c : decoder_cases()) {
        SCOPED_TRACE(c.name);
        Decoder d;
        d.feed(c.bytes);
        const Events got = drain(d);
        EXPECT_EQ(got, c.expected) << "got: " << show(got) << "\nwant: " << show(c.expected);
        // Every case ends on a complete sequence, so none may leave bytes held after a whole feed.
        EXPECT_FALSE(d.pending());
    }
}

TEST(Decoder, OneByteAtATimeGivesTheSameEvents) {
    for (const auto& c : decoder_cases()) {
        SCOPED_TRACE(c.name);
        const Events got = decode_bytewise(c.bytes);
        EXPECT_EQ(got, c.expected) << "got: " << show(got) << "\nwant: " << show(c.expected);
    }
}

// Only held bytes are resolved by the time-out. A lone ESC becomes Esc, two become Alt-Esc, and an
// unfinished sequence or UTF-8 prefix is dropped with no event.
TEST(Decoder, HeldBytesAreResolvedOnTimeout) {
    struct TimeoutCase {
        const char* name;
        std::string bytes;
        Events before;  // events before the time-out
        Events after;   // events the time-out adds
    };
    const std::vector<TimeoutCase> cases = {
        {"lone esc", "\x1b", {}, {key(KeyCode::Esc)}},
        {"double esc", "\x1b\x1b", {}, {key(KeyCode::Esc, KMOD_ALT)}},
        {"key then esc", "a\x1b", {ch('a')}, {key(KeyCode::Esc)}},
        {"truncated csi", "\x1b[", {}, {}},
        {"truncated csi with params", "\x1b[1;5", {}, {}},
        {"truncated ss3", "\x1bO", {}, {}},
        {"truncated sgr mouse", "\x1b[<0;10", {}, {}},
        {"truncated x10 mouse", "\x1b[M a", {}, {}},
        {"truncated utf8", "\xe2\x82", {}, {}},
        {"esc with truncated utf8", "\x1b\xc3", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        d.feed(c.bytes);
        EXPECT_EQ(drain(d), c.before);
        // Before the time-out, each input must still be held; otherwise the case would prove
        // nothing about timeout().
        EXPECT_TRUE(d.pending());
        d.timeout();
        const Events got = drain(d);
        EXPECT_EQ(got, c.after) << "got: " << show(got);
        EXPECT_FALSE(d.pending());
        // What follows is decoded afresh: the dropped bytes leave no trace.
        d.feed("z");
        EXPECT_EQ(drain(d), Events{ch('z')});
    }
}

// Every kind of control string, with each terminator, fed whole, a byte
// at a time and split in two at every position: nothing is typed, and the
// key after it is read as a key.
TEST(Decoder, ControlStringsAreSkippedWhateverTheReads) {
    // A control string is recognised by either a two-byte ESC form or a single C1 code written as
    // two UTF-8 bytes.
    struct Kind {
        const char* name;
        std::string introducer;
    };
    const Kind kinds[] = {
        {"OSC", "\x1b]"},      {"DCS", "\x1bP"},       {"APC", "\x1b_"},       {"PM", "\x1b^"},
        {"SOS", "\x1bX"},      {"C1 OSC", "\xc2\x9d"}, {"C1 DCS", "\xc2\x90"}, {"C1 APC", "\xc2\x9f"},
        {"C1 PM", "\xc2\x9e"}, {"C1 SOS", "\xc2\x98"},
    };
    const std::pair<const char*, std::string> terminators[] = {
        {"BEL", "\x07"}, {"ESC \\", "\x1b\\"}, {"C1 ST", "\xc2\x9c"}};
    // The content has letters that are keys of the program (r refreshes,
    // q quits, / searches) and bytes that look like the start of an end.
    const std::string body = "1$r0;1q/r rgb:1e1e/2e2e \xc2\xa3";
    for (const auto& kind : kinds) {
        for (const auto& [end_name, end] : terminators) {
            SCOPED_TRACE(std::string(kind.name) + " ended by " + end_name);
            // The trailing "k" proves that reading resumes as keys right after the terminator.
            const std::string bytes = kind.introducer + body + end + "k";
            const Events want = {ch('k')};
            Decoder whole;
            whole.feed(bytes);
            EXPECT_EQ(drain(whole), want);
            EXPECT_FALSE(whole.pending());
            EXPECT_EQ(decode_bytewise(bytes), want);
            // Cuts run from 1 to size - 1, so both feeds are non-empty and every split point,
            // including inside the introducer and terminator, is tried.
            for (size_t cut = 1; cut < bytes.size(); ++cut) {
                Decoder split;
                split.feed(std::string_view(bytes).substr(0, cut));
                Events got = drain(split);
                split.feed(std::string_view(bytes).substr(cut));
                for (auto& e : drain(split)) got.push_back(e);
                EXPECT_EQ(got, want) << "cut at " << cut << ": " << show(got);
            }
        }
    }
}

// Input that waits for its end, and the events it gives when the wait is
// over (a time-out or a paste's quiet time).
struct HeldCase {
    // Names the case in the failure trace.
    const char* name;
    std::string bytes;
    // The events expected once the wait is over; empty when the held bytes are simply dropped.
    Events resolved;
};

// A control string that does not end is dropped at the time-out, or after
// its bounded length; what follows is read as keys. ESC and an introducer
// alone is the Alt key it also stands for.
TEST(Decoder, UnendedControlStringsAreDropped) {
    // An introducer with nothing after it is ambiguous, so the time-out turns it into the Alt key
    // of its second byte. Any content after the introducer makes it a string, which is dropped.
    const std::vector<HeldCase> cases = {
        {"osc without end", "\x1b]11;rgb:1e1e/1e1e", {}},
        {"dcs without end", "\x1bP1$r0;1q", {}},
        {"string waiting on an esc", "\x1b]0;title\x1b", {}},
        {"string waiting on a c2 byte", "\x1b]0;title\xc2", {}},
        {"c1 osc alone", "\xc2\x9d", {}},
        {"alt-]", "\x1b]", {ch(']', KMOD_ALT)}},
        {"alt-shift-p", "\x1bP", {ch('P', KMOD_ALT | KMOD_SHIFT)}},
        {"alt-shift-x", "\x1bX", {ch('X', KMOD_ALT | KMOD_SHIFT)}},
        {"alt-_", "\x1b_", {ch('_', KMOD_ALT)}},
        {"alt-^", "\x1b^", {ch('^', KMOD_ALT)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        d.feed(c.bytes);
        // Nothing comes out before the time-out, because each input might still continue.
        EXPECT_EQ(drain(d), Events{});
        EXPECT_TRUE(d.pending());
        d.timeout();
        EXPECT_EQ(drain(d), c.resolved);
        EXPECT_FALSE(d.pending());
        d.feed("q");
        EXPECT_EQ(drain(d), Events{ch('q')});
    }

    // A flood without an end: skipped up to the bound, then keys again.
    Decoder d;
    // The introducer is two bytes; "52;c;" is the five body bytes counted toward MAX_STRING.
    d.feed("\x1b]52;c;");  // five bytes of the string
    // This brings the body to exactly MAX_STRING bytes, which is still held as string content.
    d.feed(std::string(Decoder::MAX_STRING - 5, 'a'));
    EXPECT_EQ(drain(d), Events{});
    EXPECT_TRUE(d.pending());
    // The first byte past the bound ends the skipping, so 'x' is read as a key rather than
    // swallowed.
    d.feed("xq");
    EXPECT_EQ(drain(d), (Events{ch('x'), ch('q')}));
    EXPECT_FALSE(d.pending());
}

// A paste whose end marker never comes ends at the caller's quiet time
// (paste_timeout) or at its size bound, and keeps its text.
TEST(Decoder, UnendedPasteEndsKeepingItsText) {
    const std::vector<HeldCase> cases = {
        {"text", "\x1b[200~echo hi\r\nls", {PasteEvent{"echo hi\nls"}}},
        {"nothing yet", "\x1b[200~", {PasteEvent{""}}},
        {"a held marker prefix is text", "\x1b[200~ab\x1b[20", {PasteEvent{"ab\x1b[20"}}},
        {"ctrl-c typed into it", "\x1b[200~ab\x03", {PasteEvent{"ab\x03"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        d.feed(c.bytes);
        // timeout() must leave an open paste alone; only paste_timeout() ends it.
        d.timeout();  // the short wait leaves a paste alone
        EXPECT_EQ(drain(d), Events{});
        EXPECT_TRUE(d.in_paste());
        d.paste_timeout();
        const Events got = drain(d);
        EXPECT_EQ(got, c.resolved) << show(got);
        EXPECT_FALSE(d.in_paste());
        EXPECT_FALSE(d.pending());
        // After a paste ends by quiet time, a late end marker on its own is dropped as a stray
        // sequence.
        d.feed("q\x1b[201~r");  // keys again; a late end marker is dropped
        EXPECT_EQ(drain(d), (Events{ch('q'), ch('r')}));
    }

    // At the size bound the text goes out at once; the rest is dropped up
    // to the end marker, or to the quiet time.
    for (const bool marker : {true, false}) {
        SCOPED_TRACE(marker ? "ended by its marker" : "ended by the quiet time");
        Decoder d;
        d.feed("\x1b[200~");
        // Each chunk is 1 << 20 = 1048576 bytes.
        const std::string chunk(1 << 20, 'x');
        // The loop stops once n reaches MAX_PASTE, so at least MAX_PASTE bytes of text are fed.
        for (size_t n = 0; n < Decoder::MAX_PASTE; n += chunk.size()) d.feed(chunk);
        const Events full = drain(d);
        // Reaching the bound must emit the paste at once, before any end marker, cut to exactly
        // MAX_PASTE bytes.
        ASSERT_EQ(full.size(), 1u);
        EXPECT_EQ(std::get<PasteEvent>(full[0]).text.size(), Decoder::MAX_PASTE);
        EXPECT_TRUE(d.in_paste());
        d.feed("more text, dropped");
        // Either way out of the paste must discard the overflow text and leave the following 'k'
        // as a key.
        if (marker) d.feed("\x1b[201~");
        else d.paste_timeout();
        d.feed("k");
        EXPECT_EQ(drain(d), Events{ch('k')});
        EXPECT_FALSE(d.in_paste());
    }
}

TEST(Decoder, PasteSurvivesTimeoutsAndSplitMarkers) {
    Decoder d;
    // The trailing CR and the LF in the next feed must join into one "\n"; the end marker is also
    // split, as "\x1b[2" then "01~".
    d.feed("\x1b[200~ab\r");
    d.timeout();
    d.feed("\ncd\x1b[2");
    d.timeout();
    // Neither time-out may end the paste or emit anything while it is open.
    EXPECT_FALSE(d.has_events());
    d.feed("01~");
    EXPECT_EQ(drain(d), Events{PasteEvent{"ab\ncd"}});
}

TEST(Decoder, HugePasteIsCappedAndEnds) {
    Decoder d;
    d.feed("\x1b[200~");
    const std::string chunk(1 << 20, 'x');
    // Twenty 1 MiB chunks are fed before the marker arrives.
    for (int i = 0; i < 20; ++i) d.feed(chunk);
    d.feed("\x1b[201~k");
    const Events got = drain(d);
    ASSERT_EQ(got.size(), 2u);
    const auto& paste = std::get<PasteEvent>(got[0]);
    // The paste must be cut below the 20 MiB fed, yet keep at least one chunk; the key after the
    // marker still comes through.
    EXPECT_LT(paste.text.size(), 20u * chunk.size());
    EXPECT_GE(paste.text.size(), chunk.size());
    EXPECT_EQ(got[1], Event{ch('k')});
}

// Arbitrary bytes, heavy in escape-sequence material, never produce a
// character key that is a control character or not a Unicode scalar, and
// nothing stays held after a time-out.
TEST(Decoder, ArbitraryBytesGiveOnlyWellFormedKeys) {
    // The alphabet is mostly escape-sequence bytes, with invalid UTF-8 leads, C1 string bytes and
    // NUL added through a separate string, because a NUL would end the literal.
    const std::string alphabet =
        std::string("\x1b[O<;:M~mu0123456789AZaz\x01\x7f\x80\xc3\xe2\xff\r\n]P_^X\\\x07\xc2\x9c\x9d") +
        std::string(1, '\0');
    // A fixed seed makes every run feed the same 2000 inputs, so a failure can be reproduced.
    uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        // Lengths cycle from 1 to 40 bytes across the rounds.
        const int len = 1 + round % 40;
        for (int i = 0; i < len; ++i) {
            // The seed steps by a multiply and an add modulo 2^32, and the higher bits pick the
            // next alphabet byte.
            seed = seed * 1664525u + 1013904223u;
            bytes += alphabet[(seed >> 16) % alphabet.size()];
        }
        Decoder d;
        d.feed(bytes);
        d.timeout();
        d.paste_timeout();
        // After both time-outs, no input may be left held or in a paste.
        EXPECT_FALSE(d.pending());
        EXPECT_FALSE(d.in_paste());
        for (const auto& e : drain(d)) {
            if (const auto* k = std::get_if<KeyEvent>(&e); k && k->code == KeyCode::Char) {
                // C0 controls, DEL and the C1 range 0x80 to 0x9F count as control characters.
                const bool control = k->ch < 0x20 || (k->ch >= 0x7f && k->ch < 0xa0);
                // A Unicode scalar is at most 0x10FFFF and is not a surrogate.
                const bool scalar = k->ch <= 0x10FFFF && !(k->ch >= 0xD800 && k->ch <= 0xDFFF);
                EXPECT_TRUE(scalar && !control) << describe(e);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// InputReader over a pipe and a pseudo-terminal.

class ReaderPipe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
    // Either end may already have been closed by a test, which then sets it to -1.
    void TearDown() override {
        if (fds_[0] >= 0) ::close(fds_[0]);
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    // The assertion checks that the whole string went out in one write, so the reader sees the
    // bytes as one arrival.
    void write_bytes(std::string_view s) { ASSERT_EQ(::write(fds_[1], s.data(), s.size()), ssize_t(s.size())); }
    int fds_[2] = {-1, -1};
};

// poll() returns monostate when nothing is ready, an Event, or a string error; this keeps only the
// event.
std::optional<Event> event_of(const std::variant<std::monostate, Event, std::string>& r) {
    if (const auto* e = std::get_if<Event>(&r)) return *e;
    return std::nullopt;
}

TEST_F(ReaderPipe, ReturnsEventsOneAtATimeThenNothing) {
    InputReader reader(fds_[0]);
    write_bytes("q\x1b[A");
    // Both events arrive in one write, yet poll() gives them one per call.
    EXPECT_EQ(event_of(reader.poll(std::chrono::milliseconds(1000))), Event{ch('q')});
    EXPECT_EQ(event_of(reader.poll(std::chrono::milliseconds(1000))), Event{key(KeyCode::Up)});
    // With nothing left, a zero wait returns nothing at once.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(reader.poll(std::chrono::milliseconds(0))));
}

TEST_F(ReaderPipe, LoneEscResolvesAfterTheWait) {
    InputReader reader(fds_[0]);
    write_bytes("\x1b");
    // A zero wait normally returns before the ESC could be resolved (it
    // stays held); a later wait gives it as Esc, once.
    auto first = reader.poll(std::chrono::milliseconds(0));
    // If the first poll already resolved the ESC, no second poll is made, so the test holds either
    // way.
    if (std::holds_alternative<std::monostate>(first)) first = reader.poll(std::chrono::milliseconds(2000));
    EXPECT_EQ(event_of(first), Event{key(KeyCode::Esc)});
    // The ESC is given once; a further poll finds nothing.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(reader.poll(std::chrono::milliseconds(50))));
}

// Through the reader: a reply split across reads is skipped, one that
// never ends is dropped after the short wait, and a paste without its end
// marker ends after the quiet time; keys after them are keys.
TEST_F(ReaderPipe, RepliesAndUnendedPastesDoNotHoldInput) {
    struct ReaderCase {
        const char* name;
        std::vector<std::string> writes;  // written with a short pause between them
        Events want;                      // the events, the last key included
    };
    const std::vector<ReaderCase> cases = {
        {"reply split across reads", {"\x1b]11;rgb:1e1e", "/1e1e/2e2e\x1b", "\\q"}, {ch('q')}},
        {"reply that never ends", {"\x1b]11;rgb:1e1e/"}, {}},
        {"paste that never ends", {"\x1b[200~echo hi"}, {PasteEvent{"echo hi"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputReader reader(fds_[0]);
        for (size_t i = 0; i < c.writes.size(); ++i) {
            // The 5 ms pauses make separate reads likely, so the reader must carry partial
            // sequences between reads.
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            write_bytes(c.writes[i]);
        }
        Events got;
        // The 5-second deadline keeps the test from hanging if an event never comes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < c.want.size() && std::chrono::steady_clock::now() < until) {
            if (auto e = event_of(reader.poll(std::chrono::milliseconds(100)))) got.push_back(*e);
        }
        // After a quiet moment nothing is still held: the next key comes at once.
        if (auto e = event_of(reader.poll(std::chrono::milliseconds(100)))) got.push_back(*e);
        // If anything were still held, 'z' would be swallowed or delayed past the 2-second poll.
        write_bytes("z");
        if (auto e = event_of(reader.poll(std::chrono::milliseconds(2000)))) got.push_back(*e);
        Events want = c.want;
        want.push_back(ch('z'));
        EXPECT_EQ(got, want) << show(got);
    }
}

TEST_F(ReaderPipe, EndOfInputIsAnError) {
    InputReader reader(fds_[0]);
    write_bytes("x");
    ::close(fds_[1]);
    // Marks the write end closed so TearDown does not close it a second time.
    fds_[1] = -1;
    // Bytes written before the close are still given as events before the end is reported.
    EXPECT_EQ(event_of(reader.poll(std::chrono::milliseconds(1000))), Event{ch('x')});
    const auto r = reader.poll(std::chrono::milliseconds(1000));
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    // Reaching end of input is returned as the error string, not as an empty result.
    EXPECT_EQ(std::get<std::string>(r), "End of input");
}

TEST_F(ReaderPipe, InterruptedWaitIsRetried) {
    struct sigaction quiet {
    }, previous{};
    // The empty handler lets SIGUSR1 interrupt the wait without ending the process.
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;  // no SA_RESTART: the wait fails with EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &previous), 0);
    InputReader reader(fds_[0]);
    // pthread_kill needs the waiting thread's handle, which is taken here before the helper thread
    // starts.
    const pthread_t waiting = ::pthread_self();
    // The helper signals the poll first, then writes 'k'. The poll must retry after EINTR and
    // return the key, not an error.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(waiting, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_bytes("k");
    });
    const auto r = reader.poll(std::chrono::milliseconds(5000));
    other.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(event_of(r), Event{ch('k')});
}

TEST(InputReader, WindowChangeGivesResizeWithTheNewSize) {
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_col = 100;
    ws.ws_row = 30;
    // The pseudo-terminal starts at 100 by 30, so the later 132 by 43 size is clearly new.
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    {
        // The reader is scoped inside the block so it is destroyed before both descriptors are
        // closed.
        InputReader reader(slave);
        ws.ws_col = 132;
        ws.ws_row = 43;
        // The size is set through the master end, and the reader reads it from the slave.
        ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
        ::raise(SIGWINCH);
        // The resize event carries the size after the change, not the size the reader saw when it
        // was constructed.
        EXPECT_EQ(event_of(reader.poll(std::chrono::milliseconds(1000))), (Event{ResizeEvent{132, 43}}));
    }
    ::close(master);
    ::close(slave);
}

}  // namespace
}  // namespace kelvane::tui
