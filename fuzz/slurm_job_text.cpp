// The text form of `scontrol show job` over arbitrary text: nothing throws
// or crashes, every record is an object, and a record is found only in text
// that holds one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "slurm_api/job_text.h"
#include "slurm_api/json_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto details = kelvane::job_details_from_text(text);
    for (const auto& d : details) {
        if (!d.is_object()) __builtin_trap();
        (void)kelvane::job_to_params(d);
    }
    if (kelvane::job_detail_from_text(text, "1_2").has_value() && details.empty()) __builtin_trap();
    return 0;
}
