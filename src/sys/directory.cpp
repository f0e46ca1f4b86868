/*
 * Lists a directory with opendir and readdir, keeping each name with whether it is a directory and
 * leaving out "." and "..". Entries already read are returned even when repeated failures cut the
 * listing short.
 */
#include "sys/directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace kelvane::sys {

std::expected<std::vector<DirEntry>, int> read_directory(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::unexpected(errno);
    std::vector<DirEntry> entries;
    // A failing directory stream may fail at the same place again.
    constexpr int MAX_FAILURES_IN_A_ROW = 4;
    int failures = 0;
    while (failures < MAX_FAILURES_IN_A_ROW) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end,
        // so clearing it first tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(d);
        if (!entry) {
            if (errno == 0) break;
            ++failures;
            continue;
        }
        failures = 0;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::lstat((dir / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(DirEntry{std::string(name), is_dir});
    }
    ::closedir(d);
    return entries;
}

}  // namespace kelvane::sys
