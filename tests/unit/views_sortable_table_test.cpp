// The shared sortable table: rows with their generation, the kept display
// order, and the rank path.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tabs/common/sortable_table.h"

namespace kelvane {
namespace {

// sort_column_count takes a Col and returns 2, the count of its enumerators Text and Length.
enum class Col : uint8_t { Text, Length };
constexpr uint8_t sort_column_count(Col) { return 2; }

// The order by text, worked out afresh.
std::vector<size_t> by_text(const TableRows<std::string>& rows) {
    // Ascending by the string's bytes: for rows {"m","b","n"} it gives {1,0,2}, since b < m < n.
    return sortable_table::order_by_key(
        rows, true, [](const std::string& s) { return std::string_view(s); }, sortable_table::bytes_order);
}

// Every change of the rows, also one that keeps their number and storage,
// gives a new order; reading them keeps the kept one.
TEST(TableRows, EveryChangeGivesANewOrder) {
    // Each case changes rows that always start as {m, b, n} and gives the order expected after the
    // change.
    struct Case {
        const char* name;
        std::function<void(TableRows<std::string>&)> change;
        std::vector<size_t> order;
    };
    const Case cases[] = {
        {"nothing", [](TableRows<std::string>&) {}, {1, 0, 2}},
        {"a list of the same size",
         [](TableRows<std::string>& r) {
             // The size stays three, yet the generation must still move so the cache recomputes;
             // z, y, x sorts to {2,1,0}.
             r = std::vector<std::string>{"z", "y", "x"};
         },
         {2, 1, 0}},
        {"set",
         [](TableRows<std::string>& r) {
             r.set({"c", "a", "b"});
         },
         {1, 2, 0}},
        {"a braced list",
         [](TableRows<std::string>& r) {
             r = {"q", "p", "r"};
         },
         {1, 0, 2}},
        {"a row added", [](TableRows<std::string>& r) { r.push_back("a"); }, {3, 1, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableRows<std::string> rows = std::vector<std::string>{"m", "b", "n"};
        sortable_table::OrderCache<Col> cache;
        const SortOrder<Col> sort;
        int computed = 0;
        // compute counts its calls, so the test can tell whether the cache reused its kept order
        // or worked it out again.
        const auto compute = [&] {
            ++computed;
            return by_text(rows);
        };
        // The first get on an empty cache has to compute.
        EXPECT_EQ(cache.get(rows, sort, compute), (std::vector<size_t>{1, 0, 2}));
        const uint64_t before = rows.generation();
        c.change(rows);
        EXPECT_EQ(cache.get(rows, sort, compute), c.order);
        // A change that leaves the generation alone must reuse the kept order, one call in all;
        // one that moves it must recompute, two calls. For "nothing" the order stays {1,0,2} from
        // one call.
        EXPECT_EQ(computed, rows.generation() == before ? 1 : 2);
    }
}

TEST(TableRows, ASortChangeGivesANewOrder) {
    const TableRows<std::string> rows = std::vector<std::string>{"bb", "a", "ccc"};
    sortable_table::OrderCache<Col> cache;
    SortOrder<Col> sort;
    EXPECT_EQ(cache.get(rows, sort, [&] { return by_text(rows); }), (std::vector<size_t>{1, 0, 2}));
    // Flipping the sort with unchanged rows must recompute: {2,0,1} can only come back if the
    // second lambda is called.
    sort.flip();
    EXPECT_EQ(cache.get(rows, sort, [] { return std::vector<size_t>{2, 0, 1}; }), (std::vector<size_t>{2, 0, 1}));
}

// The rank path gives what a stable sort by the keys gives, both ways,
// equal keys in fetch order.
TEST(RankPath, AgreesWithAStableSortOfTheKeys) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
    };
    // Seed 7 gives the same 500 two-letter strings on each run; with only 5 × 3 = 15 possible
    // values, ties are many.
    std::mt19937 random(7);
    std::vector<std::string> many;
    for (int i = 0; i < 500; ++i) many.push_back(std::string(1, char('a' + random() % 5)) + char('a' + random() % 3));
    const Case cases[] = {
        {"one row", {"x"}},
        {"in order", {"a", "b", "c"}},
        {"reversed", {"c", "b", "a"}},
        {"ties", {"b", "a", "b", "a", "b"}},
        {"all equal", {"s", "s", "s"}},
        {"bytes, not case", {"b", "B", "a", "A", "\xc3\xa9"}},
        {"many with few distinct values", many},
    };
    for (const auto& c : cases) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ascending ? " asc" : " desc"));
            const size_t n = c.texts.size();
            std::vector<uint32_t> by_texts, by_pairs;
            // Ranks built from a text getter must match ranks built from (key, index) pairs
            // compared with std::less.
            sortable_table::ranks_of_texts(
                n, [&](uint32_t i) { return std::string_view(c.texts[i]); }, by_texts);
            std::vector<std::pair<std::string_view, uint32_t>> entries;
            for (uint32_t i = 0; i < n; ++i) entries.push_back({c.texts[i], i});
            sortable_table::ranks_by_key(std::move(entries), std::less<std::string_view>(), by_pairs);
            EXPECT_EQ(by_texts, by_pairs);

            std::vector<size_t> rows = sortable_table::fetch_order(n);
            sortable_table::order_by_rank(rows, by_texts, ascending);
            std::vector<size_t> expected = sortable_table::fetch_order(n);
            // The reference is a stable sort from fetch order, swapping operands for descending so
            // equal texts keep fetch order both ways.
            std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) {
                return ascending ? c.texts[a] < c.texts[b] : c.texts[b] < c.texts[a];
            });
            EXPECT_EQ(rows, expected);
        }
    }
}

// Only the rows asked for are ordered (a search keeps some of them).
TEST(RankPath, OrdersASubsetOfTheRows) {
    // Ranks for five rows: rows 1 and 3 share rank 0, and rows 0 and 4 share rank 2.
    const std::vector<uint32_t> rank = {2, 0, 1, 0, 2};
    std::vector<size_t> rows = {4, 0, 3};
    // Only rows 4, 0 and 3 are ordered: row 3 has rank 0, then 4 and 0 tie at rank 2 and keep
    // their given order, giving {3,4,0}.
    sortable_table::order_by_rank(rows, rank, true);
    EXPECT_EQ(rows, (std::vector<size_t>{3, 4, 0}));
    // Descending from {3,4,0}: the rank-2 rows 4 and 0 come first in their current order, then 3.
    sortable_table::order_by_rank(rows, rank, false);
    EXPECT_EQ(rows, (std::vector<size_t>{4, 0, 3}));
}

}  // namespace
}  // namespace kelvane
