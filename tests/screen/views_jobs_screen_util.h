// Helpers of the Jobs tab and inspector screen tests.
#pragma once
#include <string>
#include <vector>

#include "tui/terminal.h"
#include "tui_test_util.h"

namespace kelvane::testing {

// The buffer's rows as text without trailing blanks.
inline std::vector<std::string> trimmed_rows(const tui::Buffer& buf) {
    auto rows = buf.rows_text();
    for (auto& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    return rows;
}

// A buffer of the given size at (0, 0) with `draw(frame, area)` rendered into it.
template <class Draw>
tui::Buffer draw_area(uint16_t width, uint16_t height, Draw draw) {
    tui::Buffer buf(tui::Rect(0, 0, width, height));
    tui::Frame frame(buf);
    draw(frame, buf.area());
    return buf;
}

}  // namespace kelvane::testing
