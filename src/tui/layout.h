// Constraint layout: splitting a rectangle into rows or columns.
#pragma once
#include <cstdint>
#include <vector>

#include "tui/buffer.h"

namespace kelvane::tui {

enum class Direction { Horizontal, Vertical };

struct Constraint {
    enum class Kind { Length, Min, Max, Percentage, Ratio, Fill } kind = Kind::Fill;
    uint32_t a = 1;  // length, minimum, maximum, percent, numerator or fill weight
    uint32_t b = 1;  // ratio denominator

    static constexpr Constraint length(uint32_t n) { return {Kind::Length, n, 1}; }
    static constexpr Constraint min(uint32_t n) { return {Kind::Min, n, 1}; }
    static constexpr Constraint max(uint32_t n) { return {Kind::Max, n, 1}; }
    static constexpr Constraint percentage(uint32_t p) { return {Kind::Percentage, p, 1}; }
    static constexpr Constraint ratio(uint32_t n, uint32_t d) { return {Kind::Ratio, n, d}; }
    static constexpr Constraint fill(uint32_t w = 1) { return {Kind::Fill, w, 1}; }
};

// Splits `area` along `direction` into one rectangle per constraint,
// consecutive and without gaps, with `spacing` blank cells between parts.
// Deterministic; the rounding rule is documented in layout.cpp. Lengths,
// percentages and ratios are honoured first (cut from the end when the
// area is too small); Min parts take at least their minimum; the space left
// goes to Fill and Min parts (Fill by weight, then Min).
std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints,
                        uint16_t spacing = 0);

// A rectangle of width percent_x % and height percent_y % centred in area
// (floor division, as popups use it).
Rect centered_rect(Rect area, uint16_t percent_x, uint16_t percent_y);

// A popup of percent_x % of the area's width (rounded down) and `height`
// rows, centred with floor division: x = area.x + (area.width - width) / 2,
// y = area.y + (area.height - height) / 2, or area.y when the area is lower
// than `height`; the height is then cut to the area's height.
Rect popup_rect(Rect area, uint16_t percent_x, uint16_t height);

}  // namespace kelvane::tui
