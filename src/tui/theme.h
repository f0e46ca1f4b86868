// The colour theme every screen is drawn with.
#pragma once
#include "tui/style.h"

namespace kelvane::tui {

// The fixed colours shared by all screens, named by what they mean.
struct Palette {
    static constexpr Color TEXT = Color::hex(0xcdd6f4);
    static constexpr Color SUBTEXT = Color::hex(0xa6adc8);
    static constexpr Color MUTED = Color::hex(0x6c7086);
    static constexpr Color SEPARATOR = Color::hex(0x585b70);
    static constexpr Color SURFACE = Color::hex(0x313244);
    static constexpr Color SURFACE_HIGH = Color::hex(0x45475a);
    static constexpr Color PANEL_BG = Color::hex(0x181825);
    static constexpr Color ACCENT = Color::hex(0x89b4fa);
    static constexpr Color GOOD = Color::hex(0xa6e3a1);
    static constexpr Color WARNING = Color::hex(0xf9e2af);
    static constexpr Color BAD = Color::hex(0xf38ba8);
    static constexpr Color PEACH = Color::hex(0xfab387);
    static constexpr Color TEAL = Color::hex(0x94e2d5);
    static constexpr Color MAUVE = Color::hex(0xcba6f7);
    static constexpr Color LAVENDER = Color::hex(0xb4befe);
};

}  // namespace kelvane::tui

namespace kelvane {
// The screens name the palette unqualified.
using tui::Palette;
}  // namespace kelvane
