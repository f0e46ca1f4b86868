// Comparing results in tests with readable failure output.
#pragma once
#include <optional>
#include <string>

#include "sys/result.h"

namespace kelvane::testing {

// The error text of a failed result; none for a success.
template <class T>
std::optional<std::string> error_of(const Result<T>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// The value of a successful result; none for a failure.
template <class T>
std::optional<T> value_of(const Result<T>& result) {
    if (!result) return std::nullopt;
    return *result;
}

}  // namespace kelvane::testing
