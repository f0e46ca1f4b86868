/*
 * Gives the palette colour for a job state or a node state text. Job states are matched by their
 * upper-cased first word against a fixed table of exact words. Node states are searched for
 * substrings in priority order: bad, then busy, then idle. Anything unmatched falls back to
 * SUBTEXT.
 */
#include "tabs/common/state_colour.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "text/text.h"

namespace kelvane {

tui::Color job_state_colour(std::string_view state) {
    std::string upper = text::to_upper(state);
    // The word views point into `upper`, which lives to the end of the function, so they stay
    // valid through the table search.
    std::vector<std::string_view> words = text::split_whitespace(upper);
    // An empty or all-blank state gets the fallback colour.
    if (words.empty()) return Palette::SUBTEXT;
    struct Entry {
        std::string_view word;
        tui::Color colour;
    };
    static constexpr Entry TABLE[] = {
        {"RUNNING", Palette::GOOD},     {"COMPLETING", Palette::GOOD},     {"PENDING", Palette::WARNING},
        {"REQUEUED", Palette::WARNING}, {"CONFIGURING", Palette::WARNING}, {"STAGE_OUT", Palette::WARNING},
        {"STOPPED", Palette::PEACH},    {"RESIZING", Palette::PEACH},      {"SUSPENDED", Palette::PEACH},
        {"SIGNALING", Palette::PEACH},  {"FAILED", Palette::BAD},          {"TIMEOUT", Palette::BAD},
        {"REVOKED", Palette::BAD},      {"DEADLINE", Palette::BAD},        {"NODE_FAIL", Palette::BAD},
        {"BOOT_FAIL", Palette::BAD},    {"OUT_OF_MEMORY", Palette::BAD},   {"COMPLETED", Palette::TEAL},
        {"CANCELLED", Palette::MAUVE},  {"SPECIAL_EXIT", Palette::MAUVE},  {"PREEMPTED", Palette::LAVENDER},
    };
    // Only the first word is compared, so "CANCELLED by 1234" matches CANCELLED and is MAUVE.
    for (const Entry& e : TABLE)
        if (words.front() == e.word) return e.colour;
    return Palette::SUBTEXT;
}

tui::Color node_state_colour(std::string_view state) {
    std::string upper = text::to_upper(state);
    auto has_any = [&upper](std::initializer_list<std::string_view> needles) {
        for (std::string_view n : needles)
            if (upper.find(n) != std::string::npos) return true;
        return false;
    };
    // The order of these checks decides mixed states. "IDLE+DRAIN" contains both IDLE and DRAIN,
    // and the bad check runs first, so it is BAD. The match is by substring, so "DOWN*" matches
    // DOWN and "ALLOCATED" matches ALLOC.
    if (has_any({"DOWN", "DRAIN", "FAIL", "ERROR", "INVAL", "NOT_RESPONDING"})) return Palette::BAD;
    if (has_any({"MIXED", "ALLOC", "COMPLETING"})) return Palette::WARNING;
    if (has_any({"IDLE"})) return Palette::GOOD;
    return Palette::SUBTEXT;
}

}  // namespace kelvane
