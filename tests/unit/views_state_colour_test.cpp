/*
 * Table-driven checks that job and node state strings map to palette colours, including case,
 * padding, suffixes, unknown states and empty input.
 */
#include <string>

#include <gtest/gtest.h>

#include "tabs/common/state_colour.h"

namespace kelvane {
namespace {

TEST(StateColours, JobStates) {
    struct Case {
        std::string in;
        tui::Color want;
    };
    // Case is ignored and surrounding spaces do not block a match (" failed " gives BAD), and text
    // after a space still matches ("CANCELLED by 1000"); "RUNNINGX", empty and blank text fall to
    // SUBTEXT.
    const Case cases[] = {
        {"running", Palette::GOOD},       {"COMPLETING", Palette::GOOD}, {"PENDING", Palette::WARNING},
        {"stage_out", Palette::WARNING},  {"SUSPENDED", Palette::PEACH}, {"OUT_OF_MEMORY", Palette::BAD},
        {"NODE_FAIL", Palette::BAD},      {"COMPLETED", Palette::TEAL},  {"CANCELLED by 1000", Palette::MAUVE},
        {"PREEMPTED", Palette::LAVENDER}, {"", Palette::SUBTEXT},        {"   ", Palette::SUBTEXT},
        {"RUNNINGX", Palette::SUBTEXT},   {" failed ", Palette::BAD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(job_state_colour(c.in), c.want);
    }
}

TEST(StateColours, NodeStates) {
    struct Case {
        std::string in;
        tui::Color want;
    };
    // In compound states the flag after + decides: DRAIN and NOT_RESPONDING give BAD, and
    // COMPLETING gives WARNING rather than idle's GOOD; a trailing * on down still gives BAD.
    const Case cases[] = {
        {"idle", Palette::GOOD},
        {"IDLE+DRAIN", Palette::BAD},
        {"MIXED", Palette::WARNING},
        {"ALLOCATED", Palette::WARNING},
        {"down*", Palette::BAD},
        {"IDLE+COMPLETING", Palette::WARNING},
        {"IDLE+NOT_RESPONDING", Palette::BAD},
        {"PLANNED", Palette::SUBTEXT},
        {"", Palette::SUBTEXT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(node_state_colour(c.in), c.want);
    }
}

}  // namespace
}  // namespace kelvane
