// When a tab's rows were read, and whether its latest refresh failed: the
// rows of a failed refresh stay, marked as stale with the time they were
// read, until a refresh succeeds.
#pragma once
#include <ctime>
#include <optional>
#include <string>

namespace kelvane {

struct Freshness {
    std::optional<std::time_t> read_at;  // the last refresh that succeeded (wall clock)
    bool last_failed = false;

    void read_now(std::time_t now = std::time(nullptr)) {
        read_at = now;
        last_failed = false;
    }
    void failed() { last_failed = true; }
};

// The mark over stale rows: "! stale · read at HH:MM:SS" (local time), "!
// not read yet" when no refresh has succeeded; none while the rows are
// current.
std::optional<std::string> stale_mark(const Freshness& freshness);

}  // namespace kelvane
