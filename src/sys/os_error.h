// The system's words for an error number.
#pragma once
#include <string>
#include <string_view>

namespace kelvane::sys {

// The description alone, e.g. "No such file or directory".
std::string error_description(int err);

// "{description} (os error {n})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

// "{what}: {description}", e.g. "Failed to read input: Interrupted system call".
std::string error_text(std::string_view what, int err);

}  // namespace kelvane::sys
