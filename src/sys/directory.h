// Listing a directory.
#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::sys {

struct DirEntry {
    std::string name;     // the bytes the system gave, not checked as UTF-8
    bool is_dir = false;  // names a directory (a link to one is not)
    friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// The entries of `dir` in the order the system gives them, "." and ".."
// left out. Whether an entry is a directory comes from its type in the
// listing, or from lstat where the file system gives none. An entry the
// system fails to give is skipped and the listing goes on; a few failures
// in a row end it. A directory that cannot be opened fails with the errno.
std::expected<std::vector<DirEntry>, int> read_directory(const std::filesystem::path& dir);

}  // namespace kelvane::sys
