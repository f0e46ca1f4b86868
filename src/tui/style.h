// Colours, text attributes and styles that patch one another.
#pragma once
#include <cstdint>
#include <optional>

namespace kelvane::tui {

// A 24-bit colour, or the terminal's own default colour.
struct Color {
    bool is_default = true;
    uint8_t r = 0, g = 0, b = 0;

    static constexpr Color reset() { return Color{}; }
    static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return Color{false, r, g, b}; }
    // 0xRRGGBB
    static constexpr Color hex(uint32_t v) {
        return rgb(uint8_t((v >> 16) & 0xff), uint8_t((v >> 8) & 0xff), uint8_t(v & 0xff));
    }
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

enum Modifier : uint16_t {
    MOD_NONE = 0,
    MOD_BOLD = 1 << 0,
    MOD_DIM = 1 << 1,
    MOD_ITALIC = 1 << 2,
    MOD_UNDERLINED = 1 << 3,
    MOD_REVERSED = 1 << 4,
    MOD_CROSSED_OUT = 1 << 5,
};

// A style with optional parts; `patch` lays another style over this one:
// the other's colours win where set, its added modifiers are added and its
// removed modifiers removed.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    uint16_t add_modifier = 0;
    uint16_t sub_modifier = 0;

    constexpr Style() = default;
    constexpr Style fg_(Color c) const {
        Style s = *this;
        s.fg = c;
        return s;
    }
    constexpr Style bg_(Color c) const {
        Style s = *this;
        s.bg = c;
        return s;
    }
    constexpr Style add(uint16_t m) const {
        Style s = *this;
        s.add_modifier |= m;
        s.sub_modifier &= uint16_t(~m);
        return s;
    }
    constexpr Style remove(uint16_t m) const {
        Style s = *this;
        s.sub_modifier |= m;
        s.add_modifier &= uint16_t(~m);
        return s;
    }
    constexpr Style bold() const { return add(MOD_BOLD); }
    constexpr Style patch(const Style& o) const {
        Style s = *this;
        if (o.fg) s.fg = o.fg;
        if (o.bg) s.bg = o.bg;
        s.add_modifier = uint16_t((s.add_modifier & ~o.sub_modifier) | o.add_modifier);
        s.sub_modifier = uint16_t((s.sub_modifier & ~o.add_modifier) | o.sub_modifier);
        return s;
    }
    friend constexpr bool operator==(const Style&, const Style&) = default;
};

constexpr Style fg(Color c) {
    Style s;
    s.fg = c;
    return s;
}
constexpr Style bg(Color c) {
    Style s;
    s.bg = c;
    return s;
}

}  // namespace kelvane::tui
