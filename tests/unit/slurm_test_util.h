// Helpers shared by the Slurm access tests.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

namespace kelvane::testing_util {

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KELVANE_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace kelvane::testing_util
