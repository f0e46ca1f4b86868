// The catalogue of sbatch options the Submit form offers, with their help
// pages.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace kelvane {

// One catalogue record.
struct ParamInfo {
    std::string_view key;  // sbatch long option, or "_..." for a help entry
    std::string_view label;
    std::string_view short_help;
    std::string_view long_help;  // lines joined with "\n", no final line feed
    bool is_flag = false;
};

// 44 sbatch options (0-9 covered by form fields, 10-43 offered as extra
// parameters) followed by 5 help entries for the non-sbatch form fields.
inline constexpr size_t CATALOGUE_SIZE = 49;
inline constexpr size_t CATALOGUE_OPTIONS = 44;
extern const std::array<ParamInfo, CATALOGUE_SIZE> PARAM_CATALOGUE;

// The catalogue record with exactly this key (case counts), or nullptr.
const ParamInfo* param_info(std::string_view key);

}  // namespace kelvane
