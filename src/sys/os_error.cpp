#include "sys/os_error.h"

#include <cstring>

namespace kelvane::sys {

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string error_text(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace kelvane::sys
