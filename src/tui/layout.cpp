// Constraint layout.
//
// Rounding rule of split(): the space to share is the area's length minus
// the spacing between parts. Each part first gets its base size: Length, Min
// and Max their number, Percentage floor(space * p / 100) (p capped at 100),
// Ratio floor(space * n / d) (0 when d is 0), Fill nothing. When the bases do
// not fit, they are cut starting from the last part until they do. What is
// left over goes to the Fill parts in proportion to their weights (each
// rounded down, the remaining cells one by one to the leftmost Fill parts);
// without a Fill part it is shared equally by the Min parts (remainder to the
// leftmost); without either it goes to the last part that is not a Max. So
// parts follow one another without gaps, and only a layout made of Max
// parts alone can leave cells unused at its end.
#include "tui/layout.h"

#include <algorithm>

namespace kelvane::tui {

namespace {

using Kind = Constraint::Kind;

// Gives `spare` cells to the parts listed in `who`, by weight.
void share(std::vector<uint32_t>& sizes, const std::vector<size_t>& who, const std::vector<uint64_t>& weights,
           uint32_t spare) {
    uint64_t total_weight = 0;
    for (auto w : weights) total_weight += w;
    if (who.empty() || total_weight == 0) return;
    uint32_t given = 0;
    for (size_t k = 0; k < who.size(); ++k) {
        auto part = uint32_t(uint64_t(spare) * weights[k] / total_weight);
        sizes[who[k]] += part;
        given += part;
    }
    for (size_t k = 0; given < spare; k = (k + 1) % who.size()) {
        if (weights[k] == 0) continue;
        ++sizes[who[k]];
        ++given;
    }
}

}  // namespace

std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints, uint16_t spacing) {
    const size_t n = constraints.size();
    std::vector<Rect> out;
    if (n == 0) return out;
    const bool horizontal = direction == Direction::Horizontal;
    const uint32_t length = horizontal ? area.width : area.height;
    const uint64_t gaps = uint64_t(spacing) * (n - 1);
    const uint32_t space = gaps >= length ? 0 : uint32_t(length - gaps);

    std::vector<uint32_t> sizes(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const Constraint& c = constraints[i];
        uint64_t base = 0;
        switch (c.kind) {
            case Kind::Length:
            case Kind::Min:
            case Kind::Max: base = c.a; break;
            case Kind::Percentage: base = uint64_t(space) * std::min<uint32_t>(c.a, 100) / 100; break;
            case Kind::Ratio: base = c.b == 0 ? 0 : uint64_t(space) * c.a / c.b; break;
            case Kind::Fill: break;
        }
        sizes[i] = uint32_t(std::min<uint64_t>(base, space));
    }

    uint64_t sum = 0;
    for (auto s : sizes) sum += s;
    if (sum > space) {
        uint64_t over = sum - space;
        for (size_t i = n; i-- > 0 && over > 0;) {
            uint32_t cut = uint32_t(std::min<uint64_t>(sizes[i], over));
            sizes[i] -= cut;
            over -= cut;
        }
    } else if (sum < space) {
        const auto spare = uint32_t(space - sum);
        std::vector<size_t> fills, mins;
        std::vector<uint64_t> fill_weights;
        for (size_t i = 0; i < n; ++i) {
            if (constraints[i].kind == Kind::Fill) {
                fills.push_back(i);
                fill_weights.push_back(constraints[i].a);
            } else if (constraints[i].kind == Kind::Min) {
                mins.push_back(i);
            }
        }
        bool all_zero_weights =
            std::all_of(fill_weights.begin(), fill_weights.end(), [](uint64_t w) { return w == 0; });
        if (!fills.empty() && all_zero_weights) fill_weights.assign(fills.size(), 1);
        if (!fills.empty()) {
            share(sizes, fills, fill_weights, spare);
        } else if (!mins.empty()) {
            share(sizes, mins, std::vector<uint64_t>(mins.size(), 1), spare);
        } else {
            for (size_t i = n; i-- > 0;) {
                if (constraints[i].kind != Kind::Max) {
                    sizes[i] += spare;
                    break;
                }
            }
        }
    }

    const uint32_t start = horizontal ? area.x : area.y;
    const uint32_t end = start + length;
    uint32_t pos = start;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const auto p = uint16_t(std::min(pos, end));
        const auto s = uint16_t(std::min<uint32_t>(sizes[i], end - p));
        out.push_back(horizontal ? Rect(p, area.y, s, area.height) : Rect(area.x, p, area.width, s));
        pos = std::min<uint32_t>(p + s + uint32_t(spacing), end);
    }
    return out;
}

Rect centered_rect(Rect area, uint16_t percent_x, uint16_t percent_y) {
    const auto w = uint16_t(uint32_t(area.width) * std::min<uint16_t>(percent_x, 100) / 100);
    const auto h = uint16_t(uint32_t(area.height) * std::min<uint16_t>(percent_y, 100) / 100);
    return Rect(uint16_t(area.x + (area.width - w) / 2), uint16_t(area.y + (area.height - h) / 2), w, h);
}

Rect popup_rect(Rect area, uint16_t percent_x, uint16_t height) {
    const auto w = uint16_t(uint32_t(area.width) * std::min<uint16_t>(percent_x, 100) / 100);
    const auto y = area.height >= height ? uint16_t(area.y + (area.height - height) / 2) : area.y;
    return Rect(uint16_t(area.x + (area.width - w) / 2), y, w, std::min(height, area.height));
}

}  // namespace kelvane::tui
