// Helpers for screen tests: drawing into a fresh buffer, and a buffer shown
// as text rows, so that a failing comparison prints the whole picture.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/buffer.h"
#include "tui/terminal.h"

namespace kelvane::tui {

// gtest prints a Buffer as its rows, one per line, between quotes.
inline void PrintTo(const Buffer& buf, std::ostream* os) { *os << "\n" << buf.to_debug_string(); }

}  // namespace kelvane::tui

namespace kelvane::test {

// A buffer of the given size at (0, 0) with `draw(frame, area)` rendered into it.
template <class Draw>
tui::Buffer draw_area(uint16_t width, uint16_t height, Draw draw) {
    tui::Buffer buf(tui::Rect(0, 0, width, height));
    tui::Frame frame(buf);
    draw(frame, buf.area());
    return buf;
}

// The buffer's rows as text without trailing blanks.
inline std::vector<std::string> trimmed_rows(const tui::Buffer& buf) {
    auto rows = buf.rows_text();
    for (auto& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    return rows;
}

// The rows of a buffer as one text, each row between "|" marks.
inline std::string picture(const tui::Buffer& buf) {
    std::string out;
    for (const auto& row : buf.rows_text()) out += "|" + row + "|\n";
    return out;
}

inline std::string picture(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& row : rows) out += "|" + row + "|\n";
    return out;
}

// Compares every row of the buffer with the expected rows; on a mismatch
// the message shows both pictures.
inline ::testing::AssertionResult rows_equal(const tui::Buffer& buf, const std::vector<std::string>& expected) {
    auto rows = buf.rows_text();
    if (rows == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "screen:\n" << picture(rows) << "expected:\n" << picture(expected);
}
#define EXPECT_ROWS(buf, ...) EXPECT_TRUE(::kelvane::test::rows_equal((buf), __VA_ARGS__))

// Position (column, row, relative to the buffer's area) of the first cell
// where `needle` starts on a row, comparing the rows as text.
inline std::optional<std::pair<uint16_t, uint16_t>> find_text(const tui::Buffer& buf, std::string_view needle) {
    const tui::Rect a = buf.area();
    for (uint16_t row = 0; row < a.height; ++row) {
        for (uint16_t col = 0; col < a.width; ++col) {
            std::string rest;
            for (uint16_t c = col; c < a.width && rest.size() < needle.size(); ++c) {
                const tui::Cell& cell = buf.at(uint16_t(a.x + c), uint16_t(a.y + row));
                if (!cell.skip) rest += cell.symbol;
            }
            if (rest.compare(0, needle.size(), needle) == 0 && !buf.at(uint16_t(a.x + col), uint16_t(a.y + row)).skip)
                return std::make_pair(col, row);
        }
    }
    return std::nullopt;
}

// The cell at a position relative to the buffer's area.
inline const tui::Cell& cell_at(const tui::Buffer& buf, uint16_t col, uint16_t row) {
    return buf.at(uint16_t(buf.area().x + col), uint16_t(buf.area().y + row));
}

// The expected colours and modifiers of one cell (relative position).
struct CellStyle {
    uint16_t col, row;
    tui::Color fg, bg;
    uint16_t modifier;
};

inline void expect_cell_styles(const tui::Buffer& buf, const std::vector<CellStyle>& cells) {
    for (const auto& c : cells) {
        SCOPED_TRACE("cell " + std::to_string(c.col) + "," + std::to_string(c.row));
        const tui::Cell& cell = cell_at(buf, c.col, c.row);
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
        EXPECT_EQ(cell.modifier, c.modifier);
    }
}

}  // namespace kelvane::test
