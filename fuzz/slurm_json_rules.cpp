// The Slurm JSON rules over arbitrary JSON: nothing throws or crashes, the
// compact text reads back as the same value, and the fast squeue reader
// agrees with the tree reader on every input, JSON or not.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "slurm_api/json_rules.h"
#include "slurm_api/parsers.h"
#include "slurm_api/squeue_fast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kelvane::Json;
    std::string text(reinterpret_cast<const char*>(data), size);
    const int64_t now = 1800000000;

    static kelvane::SqueueReader reader;
    if (reader.read(text, "root", now) != kelvane::jobs_from_squeue_json(text, "root", now)) __builtin_trap();
    (void)kelvane::nodes_from_json(text);
    (void)kelvane::matching_job_detail(text, "1");
    (void)kelvane::first_host(text);

    // Read as the program reads every answer: nesting past its bound is
    // refused, since copying or writing such a value recurses once a level.
    Json value = kelvane::read_json(text);
    if (value.is_discarded()) return 0;
    Json again = Json::parse(kelvane::compact_json(value), nullptr, false);
    if (again != value) __builtin_trap();
    (void)kelvane::json_text(value);
    (void)kelvane::json_number(value);
    (void)kelvane::job_state_text(value);
    (void)kelvane::job_to_params(value);
    (void)kelvane::job_from_json(value, now);
    (void)kelvane::node_from_json(value);
    if (value.is_object())
        for (const auto& [name, member] : value.items()) {
            (void)kelvane::json_text(member);
            (void)kelvane::job_to_params(member);
        }
    return 0;
}
