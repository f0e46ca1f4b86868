/*
 * Lists one directory for the script browser: visible subdirectories first, then files with a
 * script ending, each tested by reading its head. read_browser_dir rebuilds entries from
 * browser.dir, so open_file_browser and browser_enter_dir set dir first and then call it. The
 * script test splits a window of at most SCRIPT_PEEK_BYTES into lines. It accepts a first-line
 * shebang or an "#SBATCH" line.
 */
#include "tabs/composer/file_browser.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "sys/directory.h"
#include "sys/os_error.h"
#include "sys/regular_file.h"
#include "text/text.h"

namespace kelvane {

namespace fs = std::filesystem;

namespace {

// Lines past this count are not examined, even when the window holds more.
constexpr size_t SCRIPT_TEST_LINES = 32;

bool has_script_ending(std::string_view name) {
    return std::any_of(std::begin(SCRIPT_ENDINGS), std::end(SCRIPT_ENDINGS),
                       [&](std::string_view ending) { return text::ends_with(name, ending); });
}

// The entry's own type, links not followed; unknown counts as no directory.
// A text cut at an arbitrary byte, without the start of a character whose
// other bytes were cut off.
std::string_view without_cut_character(std::string_view s) {
    // Walks back over at most 4 trailing bytes, the longest UTF-8 sequence, to the last lead byte;
    // if all 4 are continuation bytes nothing is removed.
    for (size_t back = 0; back < 4 && back < s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - 1 - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        const size_t need = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // Example: text ending in E2 82 stops at E2 with back 1; E2 needs 3 bytes and only 2
        // remain, so both go.
        if (back + 1 < need) s.remove_suffix(back + 1);
        break;
    }
    return s;
}

}  // namespace

bool looks_like_script(const fs::path& path) {
    const auto head = sys::read_file_prefix(path, SCRIPT_PEEK_BYTES);
    if (!head) return false;
    std::string_view rest = *head;
    // A full window means the file may go on, so its last unterminated line may end mid-character.
    const bool cut = rest.size() == SCRIPT_PEEK_BYTES;
    bool shebang = false;
    for (size_t number = 1; number <= SCRIPT_TEST_LINES && !rest.empty(); ++number) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        // The line the window ends in is tested as far as the window goes.
        if (nl == std::string_view::npos && cut) line = without_cut_character(line);
        if (!text::is_valid_utf8(line)) return false;
        const std::string_view t = text::trim(line);
        // Lines are trimmed, so leading blanks before the shebang or "#SBATCH" are allowed.
        if (number == 1 && text::starts_with(t, "#!")) shebang = true;
        if (text::starts_with(t, "#SBATCH")) return true;
    }
    return shebang;
}

bool browser_name_less(std::string_view a, std::string_view b) { return text::to_lower(a) < text::to_lower(b); }

void read_browser_dir(FileBrowser& browser) {
    browser.entries.clear();
    browser.error.reset();

    // On failure entries stay empty while selected and scroll keep their old values.
    const auto listed = sys::read_directory(browser.dir);
    if (!listed) {
        browser.error = "Cannot read directory: " + sys::os_error_text(listed.error());
        return;
    }
    std::vector<BrowserEntry> dirs, files;
    for (const sys::DirEntry& entry : *listed) {
        const std::string_view raw = entry.name;
        std::string name = text::lossy_utf8(raw);
        if (text::starts_with(name, ".")) continue;
        if (entry.is_dir) {
            dirs.push_back(BrowserEntry{std::move(name), true, false});
        } else if (has_script_ending(raw)) {
            const bool script = looks_like_script(browser.dir / entry.name);
            files.push_back(BrowserEntry{std::move(name), false, script});
        }
    }

    // Sorting the two groups apart puts every directory before every file; the stable sort keeps
    // listing order for names equal apart from case.
    const auto by_name = [](const BrowserEntry& a, const BrowserEntry& b) { return browser_name_less(a.name, b.name); };
    std::stable_sort(dirs.begin(), dirs.end(), by_name);
    std::stable_sort(files.begin(), files.end(), by_name);
    browser.entries = std::move(dirs);
    browser.entries.insert(browser.entries.end(), std::make_move_iterator(files.begin()),
                           std::make_move_iterator(files.end()));
    browser.selected = 0;
    browser.scroll = 0;
}

FileBrowser open_file_browser() {
    FileBrowser browser;
    std::error_code ec;
    browser.dir = fs::current_path(ec);
    if (ec || browser.dir.empty()) browser.dir = "/";
    read_browser_dir(browser);
    return browser;
}

void browser_enter_dir(FileBrowser& browser) {
    if (browser.selected >= browser.entries.size() || !browser.entries[browser.selected].is_dir) return;
    // dir changes before the listing, so a failed listing leaves the browser in the new directory
    // with error set.
    browser.dir = browser.dir / browser.entries[browser.selected].name;
    read_browser_dir(browser);
}

std::optional<fs::path> browser_entry_path(const FileBrowser& browser) {
    if (browser.selected >= browser.entries.size()) return std::nullopt;
    return browser.dir / browser.entries[browser.selected].name;
}

std::optional<fs::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    std::error_code ec;
    const fs::path path(home);
    // is_directory follows links; the error_code form turns a failed check into false instead of
    // an exception.
    if (path.empty() || !fs::is_directory(path, ec)) return std::nullopt;
    return path;
}

}  // namespace kelvane
