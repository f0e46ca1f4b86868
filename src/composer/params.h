// The job-parameter and sbatch-directive maps shared by the composer, the
// backends and the core.
#pragma once
#include <string>
#include <unordered_map>

namespace kelvane {

// Job parameters: the 15 form keys, "extra.{}" keys and any other keys a
// template holds. No order of its own.
using ParamMap = std::unordered_map<std::string, std::string>;

// sbatch long-option names (without "--") to values; "" = option without
// value. No order of its own.
using DirectiveMap = std::unordered_map<std::string, std::string>;

}  // namespace kelvane
