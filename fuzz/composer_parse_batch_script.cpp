// Any bytes given to the batch-script parser: no crash, no hang, and the
// result always holds the fifteen form keys with mode "sbatch".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "composer/sbatch_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kelvane::ParamMap params = kelvane::parse_batch_script(text);
    if (params.size() < 15 || params.at("mode") != "sbatch" || !params.at("script").empty()) std::abort();
    return 0;
}
