/*
 * Turns a Freshness into the mark shown over a tab's rows.
 */
#include "tabs/common/freshness.h"

namespace kelvane {

std::optional<std::string> stale_mark(const Freshness& freshness) {
    if (!freshness.last_failed) return std::nullopt;
    if (!freshness.read_at) return std::string("! not read yet");
    std::tm local{};
    // The placeholder stays when localtime_r fails, so a stale mark always carries a clock field.
    char clock[16] = "??:??:??";
    if (localtime_r(&*freshness.read_at, &local)) std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return std::string("! stale \xC2\xB7 read at ") + clock;
}

}  // namespace kelvane
