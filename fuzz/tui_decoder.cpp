// Fuzzes the input decoder: arbitrary bytes must never crash it, fed in
// pieces they must give the same events as fed at once, a time-out and a
// paste's quiet time must leave nothing held (no sequence, control string
// or paste), and no character key may carry a control character or a value
// that is not a Unicode scalar. A paste never exceeds its bound.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/input.h"

using kelvane::tui::Decoder;
using kelvane::tui::Event;
using kelvane::tui::KeyCode;
using kelvane::tui::KeyEvent;

namespace {

std::vector<Event> drain(Decoder& d) {
    std::vector<Event> out;
    while (auto e = d.next()) out.push_back(std::move(*e));
    return out;
}

void check_event(const Event& e) {
    if (const auto* p = std::get_if<kelvane::tui::PasteEvent>(&e)) {
        // Cleaning may turn each kept byte into a three-byte U+FFFD.
        if (p->text.size() > 3 * Decoder::MAX_PASTE) __builtin_trap();
        return;
    }
    const auto* k = std::get_if<KeyEvent>(&e);
    if (k == nullptr || k->code != KeyCode::Char) return;
    const char32_t c = k->ch;
    const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
    const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    const bool ctrl_space = c == U' ';
    if (!scalar || (control && !ctrl_space)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t step = 1 + data[0] % 7;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    Decoder whole;
    whole.feed(bytes);
    whole.timeout();
    whole.paste_timeout();
    if (whole.pending() || whole.in_paste()) __builtin_trap();
    std::vector<Event> a = drain(whole);

    Decoder pieces;
    std::vector<Event> b;
    for (size_t i = 0; i < bytes.size(); i += step) {
        pieces.feed(bytes.substr(i, step));
        for (auto& e : drain(pieces)) b.push_back(std::move(e));
    }
    pieces.timeout();
    pieces.paste_timeout();
    for (auto& e : drain(pieces)) b.push_back(std::move(e));
    if (a != b) __builtin_trap();
    for (const auto& e : a) check_event(e);

    // Time-outs between the pieces (every other one also a paste's quiet
    // time): only the invariants hold then.
    Decoder hurried;
    for (size_t i = 0; i < bytes.size(); i += step) {
        hurried.feed(bytes.substr(i, step));
        hurried.timeout();
        if ((i / step) % 2 == 1) hurried.paste_timeout();
        for (const auto& e : drain(hurried)) check_event(e);
    }
    hurried.timeout();
    hurried.paste_timeout();
    if (hurried.pending() || hurried.in_paste()) __builtin_trap();
    return 0;
}
