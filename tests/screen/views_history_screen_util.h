// Drawing a History or Cluster tab body into a fresh buffer, and the
// buffer's rows without their trailing blanks, for the screen tests.
#pragma once
#include <string>
#include <vector>

#include "tui/buffer.h"
#include "tui/terminal.h"

namespace kelvane::test {

template <class State, class Draw>
tui::Buffer draw_tab(State& state, uint16_t width, uint16_t height, Draw draw) {
    tui::Buffer buf(tui::Rect(0, 0, width, height));
    tui::Frame frame(buf);
    draw(state, frame, buf.area());
    return buf;
}

inline std::vector<std::string> trimmed_rows(const tui::Buffer& buf) {
    auto rows = buf.rows_text();
    for (auto& r : rows) r.erase(r.find_last_not_of(' ') + 1);
    return rows;
}

}  // namespace kelvane::test
