// The Submit tab's "Open Script" browser: one directory at a time, its
// subdirectories and its files named like batch scripts, each file marked
// by whether its first lines make it a script.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

struct BrowserEntry {
    std::string name;  // file name, invalid UTF-8 replaced
    bool is_dir = false;
    bool is_script = false;  // always false for a directory
    friend bool operator==(const BrowserEntry&, const BrowserEntry&) = default;
};

struct FileBrowser {
    std::filesystem::path dir;
    std::vector<BrowserEntry> entries;  // directories, then files, each group by name
    std::optional<std::string> error;   // "Cannot read directory: {}"
    size_t selected = 0;                // may lie beyond entries after a failed listing
    size_t scroll = 0;                  // first visible row
};

// The file-name endings listed, in this order.
inline constexpr std::string_view SCRIPT_ENDINGS[] = {".sbatch", ".sh", ".job"};

// A browser on the current working directory ("/" when it cannot be
// determined), listed.
FileBrowser open_file_browser();
// Lists `dir` again; on success selection and scroll go back to 0.
void read_browser_dir(FileBrowser& browser);
// Enters the selected entry when it is a directory.
void browser_enter_dir(FileBrowser& browser);
// dir joined with the selected entry's name, none when nothing is selected.
std::optional<std::filesystem::path> browser_entry_path(const FileBrowser& browser);
// $HOME when it names an existing directory (a link to one counts).
std::optional<std::filesystem::path> home_dir();
// Unicode lower-cased names in byte order.
bool browser_name_less(std::string_view a, std::string_view b);
// How much of a file the script test reads at most.
inline constexpr size_t SCRIPT_PEEK_BYTES = 16384;
// The script test: a shebang on line 1, or an "#SBATCH" line within the
// first 32 lines (lines trimmed), all within the first SCRIPT_PEEK_BYTES
// (a longer line is tested as far as it goes). Only regular files are read;
// a FIFO, a device or a socket is not a script and is never opened.
bool looks_like_script(const std::filesystem::path& path);

}  // namespace kelvane
