#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "search/candidate_queue.h"
#include "search/ess.h"
#include "search/iess.h"

using namespace quadseek;

namespace {

struct Tagged {
    double bound;
    int tag;
};

std::vector<int> popOrder(const std::vector<Tagged>& pushed) {
    CandidateQueue<Tagged> q;
    for (const Tagged& t : pushed) q.push(t);
    std::vector<int> order;
    while (!q.empty()) {
        order.push_back(q.top().tag);
        q.pop();
    }
    return order;
}

TEST(CandidateQueue, EqualBoundsLeaveInTheHeapsOrder) {
    EXPECT_EQ(popOrder({{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}), (std::vector<int>{0, 2, 4, 1, 3}));
    EXPECT_EQ(popOrder({{5, 0}, {5, 1}}), (std::vector<int>{0, 1}));
}

TEST(CandidateQueue, PopsGreatestFirst) {
    EXPECT_EQ(popOrder({{1, 0}, {7, 1}, {3, 2}, {7, 3}, {-1e30, 4}, {9, 5}, {2, 6}}),
              (std::vector<int>{5, 1, 3, 2, 6, 0, 4}));
}

BoxSet withWidths(int a, int b, int c, int d) {
    return BoxSet{0, packSpan(0, a), packSpan(0, b), packSpan(0, c), packSpan(0, d)};
}

TEST(EssSplit, ChoosesTheWidestFirstOnTies) {
    using enum BoxCorner;
    const std::pair<std::array<int, 4>, BoxCorner> cases[] = {
        {{2, 3, 3, 1}, xEnd}, {{5, 5, 5, 5}, xStart}, {{0, 0, 4, 4}, yStart},
        {{0, 0, 3, 4}, yEnd}, {{0, 1, 1, 0}, xEnd},
    };
    for (const auto& [w, expected] : cases) EXPECT_EQ(essSplitChoice(withWidths(w[0], w[1], w[2], w[3])), expected);
}

TEST(EssSplit, HalvesAtTheIntMidpoint) {
    const struct { int lo, hi, lowerHi; } cases[] = {{4, 5, 4}, {4, 6, 5}, {0, 65535, 32767}};
    for (const auto& c : cases) {
        BoxSet set{0, packSpan(c.lo, c.hi), packSpan(1, 2), packSpan(3, 3), packSpan(0, 0)};
        BoxSet lower, upper;
        essSplit(set, BoxCorner::xStart, lower, upper);
        EXPECT_EQ(lower.x1, packSpan(c.lo, c.lowerHi));
        EXPECT_EQ(upper.x1, packSpan(c.lowerHi + 1, c.hi));
        EXPECT_EQ(lower.x2, set.x2);
        EXPECT_EQ(upper.y1, set.y1);
    }
}

TEST(IessSplit, EqualWidthsSplitTheStart) {
    using enum IessSplit;
    const std::pair<std::array<int, 2>, IessSplit> cases[] = {
        {{3, 3}, start}, {{2, 3}, end}, {{3, 2}, start}, {{0, 1}, end}};
    for (const auto& [w, expected] : cases)
        EXPECT_EQ(iessSplitChoice(SpanSet{0, packSpan(0, w[0]), packSpan(0, w[1])}), expected);
}

}  // namespace
