// parse_node_records over arbitrary text: no crash, no empty record, and
// every key is an upper-case ASCII letter followed by letters, digits or "_".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "slurm_api/parsers.h"

namespace {

bool is_key(std::string_view k) {
    if (k.empty() || k[0] < 'A' || k[0] > 'Z') return false;
    for (char c : k)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& record : kelvane::parse_node_records(text)) {
        if (record.empty()) __builtin_trap();
        for (const auto& [key, value] : record)
            if (!is_key(key)) __builtin_trap();
    }
    return 0;
}
