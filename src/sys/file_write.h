// Writing files so that no existing file or link is written through and a
// reader never sees half a file.
#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

namespace kelvane::sys {

// Makes `path` a new file with `mode` (less the umask) holding `content`.
// An existing file or symbolic link at the path is neither followed nor
// replaced (EEXIST). On a failure after the file was made it is removed.
// The errno on failure.
std::expected<void, int> write_new_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Replaces the file at `path` by one holding `content`, or leaves it as it
// was: the text goes to a new temporary file beside it (never an existing
// one), is flushed to the disk and then renamed over the old name. A
// symbolic link at that name is replaced, never followed. A file that is
// replaced keeps its permissions; a new one gets 0666 less the umask.
// The errno on failure.
std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace kelvane::sys
