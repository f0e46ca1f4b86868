// The system's words for an error number.
#pragma once
#include <string>

namespace kelvane::sys {

// "{description} (os error {n})", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace kelvane::sys
