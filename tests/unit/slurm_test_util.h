// Helpers shared by the Slurm access tests.
#pragma once
#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kelvane::testing_util {

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KELVANE_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The number of rows of a list query's answer; none when it failed.
template <class T>
std::optional<size_t> row_count(const std::optional<std::vector<T>>& rows) {
    return rows ? std::optional<size_t>(rows->size()) : std::nullopt;
}

}  // namespace kelvane::testing_util
