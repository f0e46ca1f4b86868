/*
 * Each text starts from strerror's description; the other two add the number or a leading context.
 */
#include "sys/os_error.h"

#include <cstring>

namespace kelvane::sys {

std::string error_description(int err) { return std::strerror(err); }

std::string os_error_text(int err) { return error_description(err) + " (os error " + std::to_string(err) + ")"; }

std::string error_text(std::string_view what, int err) { return std::string(what) + ": " + error_description(err); }

}  // namespace kelvane::sys
