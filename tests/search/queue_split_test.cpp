#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "search/algorithms.h"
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

// The walk in pop order foresees the pops exactly where every entry a pop moves up from the end
// is below those walked: many equal bounds (a few values, or one) and a lower tail pushed after
// them, in the plain queue and in the packed one (whose entries below the floor it passes over).
TEST(CandidateQueue, WalkInPopOrderForeseesThePopsOfEqualBounds) {
    std::mt19937_64 rng(11);
    std::vector<WalkPlace> frontier;
    for (int trial = 0; trial < 60; ++trial) {
        const int top = 1 + static_cast<int>(rng() % 300), values = 1 + trial % 4;
        std::vector<Tagged> pushed;
        for (int i = 0; i < top; ++i) pushed.push_back({static_cast<double>(rng() % values), i});
        for (int i = 0; i < 4 * top; ++i) pushed.push_back({-1.0 - static_cast<double>(rng() % 50), top + i});
        CandidateQueue<Tagged> plain;
        PruningQueue<Tagged> packed;
        packed.setPackAt(0);
        packed.startPruning(-0.5);
        for (const Tagged& t : pushed) {
            plain.push(t);
            packed.push(t);
        }
        std::vector<int> walked, walkedPacked;
        plain.forEachInPopOrder(
            [&](const Tagged& t) {
                walked.push_back(t.tag);
                return walked.size() < static_cast<std::size_t>(top);
            },
            frontier);
        packed.forEachInPopOrder(
            [&](const Tagged& t) {
                walkedPacked.push_back(t.tag);
                return true;
            },
            frontier);
        const std::vector<int> order = popOrder(pushed);
        EXPECT_EQ(walked, std::vector<int>(order.begin(), order.begin() + top)) << trial;
        EXPECT_EQ(walkedPacked, walked) << trial;  // the lower tail is below the floor
    }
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
// above the floor. Odd trials draw bounds that its codes of bounds tell apart badly or not at all:
// neighbouring doubles, both zeros, the infinities and the extremes.
TEST(PruningQueue, PopsWhatThePlainQueuePops) {
    const double eps = std::numeric_limits<double>::epsilon(), inf = std::numeric_limits<double>::infinity();
    const double close[] = {-inf,   -1e300, -2.5,    -1 - eps,    -1, -0.0,  0.0,
                            1e-300, 1,      1 + eps, 1 + 2 * eps, 2,  1e300, inf};
    std::mt19937_64 rng(5);
    auto draw = [&](int trial, int integers) {
        return trial % 2 ? close[rng() % std::size(close)] : static_cast<double>(rng() % integers);
    };
    for (int trial = 0; trial < 200; ++trial) {
        CandidateQueue<Tagged> plain;
        PruningQueue<Tagged> pruning;
        const std::size_t packAt = rng() % 400;  // packed at once, later or never
        pruning.setPackAt(packAt);
        bool packed = false;
        pruning.startPruning(trial % 3 == 0 ? 2.0 : -std::numeric_limits<double>::infinity());
        std::vector<bool> whole;
        const int steps = 1 + static_cast<int>(rng() % 3000);
        for (int step = 0; step < steps; ++step) {
            if (rng() % 3 != 0 || plain.empty()) {
                const Tagged t{draw(trial, 16), static_cast<int>(whole.size())};
                packed = packed || pruning.size() >= packAt;
                whole.push_back(!packed || !(t.bound < pruning.floor()));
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
            if (rng() % 50 == 0) pruning.raiseFloor(draw(trial, 12));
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

// Bounds equal but for their bits (both zeros) or next to each other, kept whole in a queue that
// packs at once and grows its places several times: popped in the plain queue's order.
TEST(PruningQueue, NearlyEqualBoundsLeaveInThePlainQueuesOrder) {
    const double eps = std::numeric_limits<double>::epsilon(), tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<double> cycles[] = {{-0.0, 0.0, -tiny, 0.0, -0.0}, {1.0, 1.0 + eps, 1.0, 1.0 - eps / 2}};
    for (const std::vector<double>& cycle : cycles) {
        CandidateQueue<Tagged> plain;
        PruningQueue<Tagged> pruning;
        pruning.setPackAt(0);
        pruning.startPruning(-std::numeric_limits<double>::infinity());
        for (int i = 0; i < 5000; ++i) {
            const Tagged t{cycle[static_cast<std::size_t>(i) % cycle.size()], i};
            plain.push(t);
            pruning.push(t);
            if (i % 3 == 2) {
                ASSERT_EQ(plain.top().tag, pruning.top().tag) << i;
                plain.pop();
                pruning.pop();
            }
        }
        for (; !plain.empty(); plain.pop(), pruning.pop()) ASSERT_EQ(plain.top().tag, pruning.top().tag);
        EXPECT_TRUE(pruning.empty());
    }
}

// A packed queue's pool grows by blocks and asks the growth check for 16 at a time: a refusal
// keeps every record pushed before it.
TEST(PruningQueue, PoolAsksTheGrowthCheckForItsBlocks) {
    static std::uint64_t largest = 0;
    const QueueGrowthCheck before = queueGrowthCheck();
    setQueueGrowthCheck([](std::uint64_t bytes) {
        largest = std::max(largest, bytes);
        return bytes < (1u << 20);
    });
    PruningQueue<Tagged> queue;
    queue.setPackAt(0);
    queue.startPruning(-std::numeric_limits<double>::infinity());
    std::uint64_t refused = 0;
    int pushed = 0;
    try {
        for (; pushed < 100000; ++pushed) queue.push(Tagged{static_cast<double>(pushed % 7), pushed});
    } catch (const QueueGrowthRefused& e) {
        refused = e.bytes;
    }
    setQueueGrowthCheck(before);
    EXPECT_EQ(refused, 16u * 4096u * sizeof(Tagged));  // the pool's next 16 blocks
    EXPECT_EQ(pushed, 16 * 4096);
    EXPECT_EQ(queue.size(), static_cast<std::size_t>(pushed));
    std::size_t kept = 0;
    queue.forEachKept([&](const Tagged&) { ++kept; });
    EXPECT_EQ(kept, queue.size());
    EXPECT_EQ(queue.top().bound, 6.0);
}

// ESS and CESS with queues that pack at once (so the floor's dives and climbs run from the first
// splits), alone and with threads, against the queue that keeps every set: every field but time
// and memory the same, with several boxes, a threshold, an overlap limit, both kernels and
// fractional targets (where the bounds need not hold and nothing is pruned).
TEST(PruningQueue, SearchesGiveThePlainQueuesLines) {
    std::mt19937_64 rng(23);
    for (int trial = 0; trial < 48; ++trial) {
        const int bins = 1 + trial % 7;
        const PointImage image = randomImage(rng, 40, 300, bins);
        std::vector<double> targets = randomTargets(rng, bins, 6);
        if (trial % 5 == 4) targets[0] += 0.5;
        const auto scoring =
            makeTestScoring(image, targets, trial % 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity);
        SeriesOptions plain = trialOptions(trial, -static_cast<double>(bins) * 2.0);
        plain.queue.plain = true;
        for (const AlgorithmInfo& info : algorithms()) {
            if (info.algorithm != Algorithm::ess && info.algorithm != Algorithm::cess) continue;
            const std::vector<ResultLine> expected = seriesLines(info, image, scoring->scoring, plain);
            for (const int threads : {1, 2}) {
                SeriesOptions pruned = plain;
                pruned.queue = QueueTuning{false, static_cast<std::size_t>(trial % 3 == 0 ? 0 : 16), nullptr};
                pruned.threads = threads;
                pruned.threadsAtOnce = threads > 1;
                const std::vector<ResultLine> got = seriesLines(info, image, scoring->scoring, pruned);
                const std::string what =
                    std::string(info.name) + " trial " + std::to_string(trial) + " -j " + std::to_string(threads);
                ASSERT_EQ(got.size(), expected.size()) << what;
                for (std::size_t k = 0; k < got.size(); ++k)
                    expectSameLine(got[k], expected[k], what + " line " + std::to_string(k));
            }
        }
    }
}

// Larger searches whose best box lies far below the first bounds: the pruning queue holds under
// half the bytes of the plain one at its peak, for the same lines.
TEST(PruningQueue, LargerSearchesHoldFewerBytes) {
    std::mt19937_64 rng(17);
    std::uint64_t plainBytes = 0, prunedBytes = 0;
    for (int trial = 0; trial < 4; ++trial) {
        const int bins = 20 + trial * 10;
        const PointImage image = randomImage(rng, 160, 1200, bins);
        const auto scoring = makeTestScoring(image, randomTargets(rng, bins, 8),
                                             trial % 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity);
        if (!scoring->scoring.bins.clampBoundHolds) continue;
        SeriesOptions plain, pruned;
        plain.queue = QueueTuning{true, 0, &plainBytes};
        pruned.queue = QueueTuning{false, 1024, &prunedBytes};
        const AlgorithmInfo& ess = *findAlgorithm(algorithmNumber(Algorithm::ess));
        const std::vector<ResultLine> expected = seriesLines(ess, image, scoring->scoring, plain);
        const std::vector<ResultLine> got = seriesLines(ess, image, scoring->scoring, pruned);
        ASSERT_EQ(got.size(), expected.size()) << trial;
        for (std::size_t k = 0; k < got.size(); ++k) expectSameLine(got[k], expected[k], std::to_string(trial));
    }
    EXPECT_GT(prunedBytes, 0u);
    EXPECT_LT(2 * prunedBytes, plainBytes);
}

}  // namespace
