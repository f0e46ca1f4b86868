#include "tabs/composer/file_browser.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "sbatch_parser.h"
#include "text.h"
#include "validators.h"

namespace kelvane {

namespace fs = std::filesystem;

namespace {

constexpr size_t SCRIPT_TEST_LINES = 32;
constexpr size_t READ_BUFFER = 8192;

bool has_script_ending(std::string_view name) {
    return std::any_of(std::begin(SCRIPT_ENDINGS), std::end(SCRIPT_ENDINGS),
                       [&](std::string_view ending) { return text::ends_with(name, ending); });
}

// The entry's own type, links not followed; unknown counts as no directory.
bool entry_is_dir(const fs::path& dir, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
    struct stat st {};
    return ::lstat((dir / entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads a regular file line by line (a line ends at a line feed, which is
// dropped) and hands each to `on_line` until it returns false or `max_lines`
// were given. False when the file is no regular file or cannot be read.
template <typename F>
bool for_each_line(const fs::path& path, size_t max_lines, F on_line) {
    const int fd = open_regular_file(path).fd;
    if (fd < 0) return false;
    std::string pending;
    char buf[READ_BUFFER];
    size_t given = 0;
    bool ok = true, at_eof = false;
    while (given < max_lines && ok) {
        const size_t nl = pending.find('\n');
        if (nl == std::string::npos && !at_eof) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n == 0) at_eof = true;
            if (n > 0) pending.append(buf, size_t(n));
            continue;
        }
        if (nl == std::string::npos && pending.empty()) break;  // end of file
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl == std::string::npos ? pending.size() : nl + 1);
        ++given;
        if (!on_line(line)) break;
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool looks_like_script(const fs::path& path) {
    bool shebang = false, sbatch = false, invalid = false;
    size_t number = 0;
    const bool read = for_each_line(path, SCRIPT_TEST_LINES, [&](const std::string& line) {
        if (!text::is_valid_utf8(line)) {
            invalid = true;
            return false;
        }
        const std::string_view t = text::trim(line);
        if (++number == 1 && text::starts_with(t, "#!")) shebang = true;
        if (text::starts_with(t, "#SBATCH")) {
            sbatch = true;
            return false;
        }
        return true;
    });
    if (!read || invalid) return false;
    return sbatch || shebang;
}

bool browser_name_less(std::string_view a, std::string_view b) { return text::to_lower(a) < text::to_lower(b); }

void read_browser_dir(FileBrowser& browser) {
    browser.entries.clear();
    browser.error.reset();

    DIR* d = ::opendir(browser.dir.c_str());
    if (!d) {
        browser.error = "Cannot read directory: " + os_error_text(errno);
        return;
    }
    std::vector<BrowserEntry> dirs, files;
    while (const dirent* entry = ::readdir(d)) {
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        std::string name = text::lossy_utf8(raw);
        if (text::starts_with(name, ".")) continue;
        if (entry_is_dir(browser.dir, entry)) {
            dirs.push_back(BrowserEntry{std::move(name), true, false});
        } else if (has_script_ending(raw)) {
            const bool script = looks_like_script(browser.dir / std::string(raw));
            files.push_back(BrowserEntry{std::move(name), false, script});
        }
    }
    ::closedir(d);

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
    if (path.empty() || !fs::is_directory(path, ec)) return std::nullopt;
    return path;
}

}  // namespace kelvane
