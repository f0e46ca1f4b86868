// The result of an operation that can fail with a message for the user.
#pragma once
#include <expected>
#include <string>
#include <utility>

namespace kelvane {

// The value, or the text that says why there is none.
template <class T>
using Result = std::expected<T, std::string>;

// The failed result with `message`, convertible to any Result<T>.
inline std::unexpected<std::string> failure(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace kelvane
