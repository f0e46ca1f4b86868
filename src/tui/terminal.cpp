// The diffing renderer and the file-descriptor backend.
#include "tui/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sys/io.h"
#include "sys/os_error.h"

namespace kelvane::tui {

namespace {

// Each draw ends with the hide sequence, so the cursor stays hidden between frames; the destructor
// writes the show sequence only once a draw has succeeded.
constexpr const char* HIDE_CURSOR = "\x1b[?25l";
constexpr const char* SHOW_CURSOR = "\x1b[?25h";
constexpr const char* CLEAR_SCREEN = "\x1b[2J";

void append_number(std::string& out, unsigned v) {
    char buf[12];
    int n = std::snprintf(buf, sizeof buf, "%u", v);
    out.append(buf, size_t(n));
}

// Adds one colour parameter, with a separating semicolon when others come before it: 39 or 49
// return to the terminal's default colour, otherwise 38;2;r;g;b or 48;2;r;g;b set a 24-bit colour.
// For example, foreground 0xff8000 gives 38;2;255;128;0.
void append_color(std::string& params, const Color& c, bool foreground) {
    if (!params.empty()) params += ';';
    if (c.is_default) {
        params += foreground ? "39" : "49";
        return;
    }
    params += foreground ? "38;2;" : "48;2;";
    append_number(params, c.r);
    params += ';';
    append_number(params, c.g);
    params += ';';
    append_number(params, c.b);
}

struct ModifierCode {
    uint16_t bit;
    const char* on;
    const char* off;
};
// Bold and dim share their "off" code (22): both are handled together.
constexpr ModifierCode MODIFIER_CODES[] = {
    {MOD_BOLD, "1", "22"},       {MOD_DIM, "2", "22"},      {MOD_ITALIC, "3", "23"},
    {MOD_UNDERLINED, "4", "24"}, {MOD_REVERSED, "7", "27"}, {MOD_CROSSED_OUT, "9", "29"},
};

// The SGR state the terminal is in while a diff is written.
struct Pen {
    // The pen mirrors what the terminal was last told, so only the differences are written. It
    // starts at the default because each diff ends with a reset.
    Color fg = Color::reset();
    Color bg = Color::reset();
    uint16_t modifier = 0;
    bool is_default() const { return fg.is_default && bg.is_default && modifier == 0; }
};

// Appends one SGR sequence moving the pen to the cell's style.
void change_pen(std::string& out, Pen& pen, const Cell& cell) {
    // Modifiers are switched off before any are switched on, because 22 clears bold and dim
    // together. With the pen at bold+dim and the cell wanting only dim, 22 is written and then 2
    // again, giving ESC [ 22;2 m.
    std::string params;
    uint16_t current = pen.modifier;
    const uint16_t wanted = cell.modifier;
    const uint16_t removed = current & ~wanted;
    if (removed & (MOD_BOLD | MOD_DIM)) {
        params += "22";
        current &= uint16_t(~(MOD_BOLD | MOD_DIM));
    }
    for (const auto& m : MODIFIER_CODES) {
        // Bold and dim were already switched off by the 22 above.
        if ((m.bit & (MOD_BOLD | MOD_DIM)) || !(removed & m.bit)) continue;
        if (!params.empty()) params += ';';
        params += m.off;
        current &= uint16_t(~m.bit);
    }
    for (const auto& m : MODIFIER_CODES) {
        // `current` lacks every bit switched off above, so a bit cleared by 22 but still wanted is
        // switched on again here.
        if (!(wanted & m.bit) || (current & m.bit)) continue;
        if (!params.empty()) params += ';';
        params += m.on;
    }
    if (cell.fg != pen.fg) append_color(params, cell.fg, true);
    if (cell.bg != pen.bg) append_color(params, cell.bg, false);
    // The pen takes the cell's style even when no parameter was written, because an empty list
    // means the terminal already matches.
    pen.fg = cell.fg;
    pen.bg = cell.bg;
    pen.modifier = wanted;
    // An empty parameter list writes nothing, since ESC [ m would reset every attribute.
    if (params.empty()) return;
    out += "\x1b[";
    out += params;
    out += 'm';
}

// Writes the cells of `to` that differ from `from` (all of them without
// `from`), moving the cursor only where the next cell is not where the last
// write left it. The pen starts and ends at the default style.
std::string diff_impl(const Buffer* from, const Buffer& to) {
    std::string out;
    const Rect a = to.area();
    const auto& next = to.content();
    const std::vector<Cell>* prev = from ? &from->content() : nullptr;
    Pen pen;
    bool cursor_known = false;
    uint32_t cursor_x = 0, cursor_y = 0;
    for (uint16_t row = 0; row < a.height; ++row) {
        for (uint16_t col = 0; col < a.width; ++col) {
            // Content is stored row by row over the buffer's area.
            const size_t i = size_t(row) * a.width + col;
            const Cell& cell = next[i];
            // Skip cells are the right halves of wide graphemes; writing the left half fills them.
            if (cell.skip) continue;
            if (prev && (*prev)[i] == cell) continue;
            const uint32_t x = uint32_t(a.x) + col, y = uint32_t(a.y) + row;
            // The cursor position uses 1-based row;column, so the cell at column 3, row 0 of an
            // area at the origin gives ESC [ 1;4 H. After a write the cursor stands just right of
            // the cell, so a run of changed cells needs one move.
            if (!cursor_known || cursor_x != x || cursor_y != y) {
                out += "\x1b[";
                append_number(out, y + 1);
                out += ';';
                append_number(out, x + 1);
                out += 'H';
            }
            change_pen(out, pen, cell);
            out += cell.symbol;
            // A grapheme followed by a skip cell is two columns wide, so the cursor ends two
            // columns on.
            const bool wide = col + 1 < a.width && next[i + 1].skip;
            cursor_known = true;
            cursor_x = x + (wide ? 2 : 1);
            cursor_y = y;
        }
    }
    // The reset lets the next diff, which starts from a default pen, match the terminal.
    if (!pen.is_default()) out += "\x1b[0m";
    return out;
}

// The failure of a backend write; one that set no errno says so.
std::string write_error(int err) { return err ? sys::error_description(err) : "write failed"; }

}  // namespace

// Buffers of different areas cannot be compared cell by cell, so they get the full write.
std::string diff_buffers(const Buffer& from, const Buffer& to) {
    return diff_impl(from.area() == to.area() ? &from : nullptr, to);
}

// ---------------------------------------------------------------- Terminal

Terminal::Terminal(Backend& backend) : backend_(backend) {
    if (auto size = backend_.size()) area_ = Rect(0, 0, size->first, size->second);
    // Both buffers share the area, and force_full_ starts true, so the first draw writes every
    // cell.
    previous_.resize(area_);
    current_.resize(area_);
}

Terminal::~Terminal() {
    if (!cursor_hidden_) return;
    // Cleared so that a failing write that sets no errno is reported as "write failed".
    errno = 0;
    if (!backend_.write(SHOW_CURSOR)) {
        std::string msg = "Failed to show the cursor: " + write_error(errno) + "\n";
        std::fputs(msg.c_str(), stderr);
    }
}

Result<void> Terminal::draw(const std::function<void(Frame&)>& fn) {
    std::string out;
    if (auto size = backend_.size()) {
        Rect now(0, 0, size->first, size->second);
        // After a resize the previous buffer no longer matches the screen, so the screen is
        // cleared and every cell is written.
        if (now != area_) {
            area_ = now;
            previous_.resize(area_);
            current_.resize(area_);
            out += CLEAR_SCREEN;
            force_full_ = true;
        }
    }
    // Emptied before fn so the frame holds only what fn draws this time.
    current_.reset();
    Frame frame(current_);
    fn(frame);
    out += diff_impl(force_full_ ? nullptr : &previous_, current_);
    out += HIDE_CURSOR;
    errno = 0;
    if (!backend_.write(out)) {
        // Part of the frame may have reached the screen: redraw it whole.
        force_full_ = true;
        return failure(write_error(errno));
    }
    cursor_hidden_ = true;
    force_full_ = false;
    // After the swap previous_ holds what the screen shows; current_ holds the older frame, which
    // the next draw resets.
    std::swap(previous_, current_);
    return {};
}

Result<void> Terminal::clear() {
    errno = 0;
    if (!backend_.write(CLEAR_SCREEN)) return failure(write_error(errno));
    // The screen is blank now, so the next draw writes every cell instead of comparing against the
    // old frame.
    previous_.reset();
    force_full_ = true;
    return {};
}

// ---------------------------------------------------------------- FdBackend

std::optional<std::pair<uint16_t, uint16_t>> FdBackend::size() {
    winsize ws{};
    // A zero column or row count counts as unknown, so draw keeps the last area.
    if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
    return std::make_pair(uint16_t(ws.ws_col), uint16_t(ws.ws_row));
}

bool FdBackend::write(const std::string& bytes) {
    const auto written = sys::write_all(fd_, bytes, sys::WhenFull::Wait);
    // The error code goes back into errno, which Backend::write keeps and Terminal turns into
    // text.
    if (!written) errno = written.error();
    return written.has_value();
}

}  // namespace kelvane::tui
