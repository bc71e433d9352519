#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <variant>
#include <vector>

#include "search/candidate_queue.h"
#include "search/ess.h"
#include "search/iess.h"
#include "support/random_images.h"
#include "support/test_support.h"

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

namespace {

// Random pushes and pops with ties, the floor raised now and then: the pruning queue pops the same
// bounds in the same order as the plain one, and the same record wherever it was pushed at or
// above the floor.
TEST(PruningQueue, PopsWhatThePlainQueuePops) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        CandidateQueue<Tagged> plain;
        PruningQueue<Tagged> pruning;
        pruning.startPruning(trial % 3 == 0 ? 2.0 : -std::numeric_limits<double>::infinity());
        std::vector<bool> whole;
        const int steps = 1 + static_cast<int>(rng() % 3000);
        for (int step = 0; step < steps; ++step) {
            if (rng() % 3 != 0 || plain.empty()) {
                const Tagged t{static_cast<double>(rng() % 16), static_cast<int>(whole.size())};
                whole.push_back(!(t.bound < pruning.floor()));
                plain.push(t);
                pruning.push(t);
            } else {
                const Tagged a = plain.top(), b = pruning.top();
                ASSERT_EQ(a.bound, b.bound);
                // Kept whole: pushed at or above the floor of then, and not below the floor of now.
                if (whole[static_cast<std::size_t>(a.tag)] && !(a.bound < pruning.floor())) {
                    ASSERT_EQ(a.tag, b.tag);
                }
                plain.pop();
                pruning.pop();
            }
            if (rng() % 50 == 0) pruning.raiseFloor(static_cast<double>(rng() % 12));
            ASSERT_EQ(plain.size(), pruning.size());
        }
        std::size_t kept = 0;
        pruning.forEachKept([&](const Tagged& t) {
            ++kept;
            EXPECT_TRUE(whole[static_cast<std::size_t>(t.tag)]);
        });
        EXPECT_LE(kept, pruning.size());
    }
}

// ESS's loop with the floor seeded at once from ARCS and raised by its dives, against the loop
// keeping every set: the same box and count, in fewer queue bytes.
TEST(PruningQueue, SeededSearchesGiveTheSameBoxInFewerBytes) {
    std::mt19937_64 rng(17);
    std::uint64_t pruned = 0, plain = 0;
    for (int trial = 0; trial < 6; ++trial) {
        const int bins = 20 + trial * 10;
        const PointImage image = randomImage(rng, 160, 1200, bins);
        const auto scoring = makeTestScoring(image, randomTargets(rng, bins, 8),
                                             trial % 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity);
        const Scoring& s = scoring->scoring;
        if (!s.bins.clampBoundHolds) continue;
        const EssCounts counts = buildEssCounts(image, s, false);
        std::visit(
            [&](const auto& layout) {
                auto bound = [&](const BoxSet& set) { return boxSetBound(layout, set); };
                auto pair = [&](BoxSet& lower, BoxSet& upper) { boxSetBounds(layout, lower, upper); };
                std::int64_t plainCount = 0, prunedCount = 0;
                PruningQueue<BoxSet> all, some;
                const std::optional<BoxSet> expected = bestFirst(PixelSpace{image}, bound, pair, plainCount, {}, all);
                EssLimits limits;
                limits.prune = true;
                limits.seedAfter = 0;
                limits.seed = [&]() -> std::optional<BoxSet> {
                    const ResultLine arcs = arcsSeed(image, s);
                    if (arcs.count < 0) return std::nullopt;
                    return BoxSet{0, packSpan(arcs.x1, arcs.x1), packSpan(arcs.x2, arcs.x2), packSpan(arcs.y1, arcs.y1),
                                  packSpan(arcs.y2, arcs.y2)};
                };
                const std::optional<BoxSet> got = bestFirst(PixelSpace{image}, bound, pair, prunedCount, limits, some);
                ASSERT_EQ(got.has_value(), expected.has_value()) << trial;
                if (got) {
                    EXPECT_EQ(got->bound, expected->bound) << trial;
                    EXPECT_TRUE(got->x1 == expected->x1 && got->x2 == expected->x2 && got->y1 == expected->y1 &&
                                got->y2 == expected->y2)
                        << trial;
                }
                EXPECT_EQ(prunedCount, plainCount) << trial;
                plain += all.bytes();
                pruned += some.bytes();
            },
            counts.layout);
    }
    EXPECT_LT(2 * pruned, plain);
}

}  // namespace
