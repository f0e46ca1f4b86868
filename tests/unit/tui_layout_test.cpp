/*
 * Tests the pure layout helpers: split divides a rectangle along one axis by a list of
 * constraints, and popup_rect and centered_rect place a box inside an area by percentages. Each
 * split case runs in both directions on an area whose cross axis is fixed at 9 cells from (4,2).
 * The same expected sizes therefore test rows and columns, and show that the cross axis is left
 * alone.
 */
#include <gtest/gtest.h>

#include "tui/layout.h"

namespace kelvane::tui {
namespace {

using C = Constraint;

TEST(Layout, SplitSizes) {
    struct Case {
        const char* name;
        uint16_t length;
        std::vector<Constraint> constraints;
        uint16_t spacing;
        std::vector<uint16_t> sizes;
    };
    // Worked numbers: 17 cells at 40% is 6.8, floored to 6, and the last part takes the other 11.
    // Three thirds of 10 give 3, 3 and the leftover 4. Fill weights 1:2 share the 9 cells left
    // after length(3) as 3 and 6. Three equal fills of 10 give the spare cell to the first. With
    // spacing 1, two gaps leave 10 cells, so the fill gets 4.
    const Case cases[] = {
        {"screen frame", 30, {C::length(1), C::min(0), C::length(1)}, 0, {1, 28, 1}},
        {"frame on two rows", 2, {C::length(1), C::min(0), C::length(1)}, 0, {1, 0, 1}},
        {"frame on one row cuts from the end", 1, {C::length(1), C::min(0), C::length(1)}, 0, {1, 0, 0}},
        {"nothing to share", 0, {C::length(1), C::min(0), C::length(1)}, 0, {0, 0, 0}},
        {"percentages round down, the rest to the last", 17, {C::percentage(40), C::percentage(60)}, 0, {6, 11}},
        {"thirds", 10, {C::ratio(1, 3), C::ratio(1, 3), C::ratio(1, 3)}, 0, {3, 3, 4}},
        {"fill by weight", 12, {C::length(3), C::fill(1), C::fill(2)}, 0, {3, 3, 6}},
        {"fill remainder to the leftmost", 10, {C::fill(), C::fill(), C::fill()}, 0, {4, 3, 3}},
        {"min takes the spare", 20, {C::min(5), C::length(3)}, 0, {17, 3}},
        {"two mins share equally", 13, {C::min(5), C::min(5)}, 0, {7, 6}},
        {"fill before min", 20, {C::min(5), C::fill()}, 0, {5, 15}},
        {"lengths cut from the end", 7, {C::length(5), C::length(5)}, 0, {5, 2}},
        {"max keeps its size", 10, {C::max(4), C::length(2)}, 0, {4, 6}},
        {"huge length is cut to the area", 10, {C::length(100000)}, 0, {10}},
        {"percentage above 100 is capped", 10, {C::percentage(250), C::fill()}, 0, {10, 0}},
        {"ratio with zero denominator", 10, {C::ratio(1, 0), C::fill()}, 0, {0, 10}},
        {"spacing comes off first", 12, {C::length(3), C::fill(), C::length(3)}, 1, {3, 4, 3}},
        {"spacing wider than the area", 3, {C::fill(), C::fill(), C::fill()}, 2, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Direction d : {Direction::Vertical, Direction::Horizontal}) {
            Rect area = d == Direction::Vertical ? Rect(4, 2, 9, c.length) : Rect(4, 2, c.length, 9);
            auto rects = split(area, d, c.constraints, c.spacing);
            ASSERT_EQ(rects.size(), c.sizes.size());
            uint32_t pos = d == Direction::Vertical ? area.y : area.x;
            for (size_t i = 0; i < rects.size(); ++i) {
                const Rect& r = rects[i];
                EXPECT_EQ(d == Direction::Vertical ? r.height : r.width, c.sizes[i]) << "part " << i;
                EXPECT_EQ(d == Direction::Vertical ? r.y : r.x, pos) << "part " << i;
                EXPECT_EQ(d == Direction::Vertical ? r.x : r.y, d == Direction::Vertical ? 4 : 2);
                EXPECT_EQ(d == Direction::Vertical ? r.width : r.height, 9);
                EXPECT_LE(d == Direction::Vertical ? r.bottom() : r.right(),
                          d == Direction::Vertical ? area.bottom() : area.right());
                // Each part should start where the previous one ended plus the gap. The start is
                // clamped to the area's end, so parts squeezed to nothing sit at the edge.
                pos = std::min<uint32_t>(pos + c.sizes[i] + c.spacing,
                                         d == Direction::Vertical ? area.bottom() : area.right());
            }
        }
    }
    // An empty constraint list gives no parts at all.
    EXPECT_TRUE(split(Rect(0, 0, 5, 5), Direction::Vertical, {}).empty());
}

TEST(Layout, PopupsUseFloorArithmetic) {
    struct Case {
        const char* name;
        Rect got, want;
    };
    // Floor arithmetic: on 81 columns 50% is 40, and the spare 41 puts x at 20. On 30 rows a 7-row
    // box sits at (30-7)/2 = 11. On 5 rows the height is cut to 5 at y 0. In the offset area x is
    // 10 + (20-10)/2 = 15 and y is 5 + (10-4)/2 = 8.
    const Case cases[] = {
        {"confirmation on 81x30", popup_rect(Rect(0, 0, 81, 30), 50, 7), Rect(20, 11, 40, 7)},
        {"confirmation on a 5-row screen", popup_rect(Rect(0, 0, 81, 5), 50, 7), Rect(20, 0, 40, 5)},
        {"browser on a tall screen", popup_rect(Rect(0, 0, 100, 40), 70, 28), Rect(15, 6, 70, 28)},
        {"offset area", popup_rect(Rect(10, 5, 20, 10), 50, 4), Rect(15, 8, 10, 4)},
        {"zero-sized area", popup_rect(Rect(3, 3, 0, 0), 50, 7), Rect(3, 3, 0, 0)},
        {"centred percentages", centered_rect(Rect(0, 0, 101, 51), 60, 50), Rect(20, 13, 60, 25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

}  // namespace
}  // namespace kelvane::tui
