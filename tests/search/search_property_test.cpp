// The searches against a brute-force scan of every box on small random images.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "search/arcs.h"
#include "search/ess.h"
#include "search/exhaustive.h"
#include "search/iess.h"
#include "spans/best_span.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

// The case shapes repeat every 140 trials, the least common multiple of the 4, 7 and 5 in
// randomCase, so 300 trials meet each combination at least twice.
constexpr int trials = 300;

struct Case {
    PointImage image;
    std::unique_ptr<TestScoring> scoring;
    Box best;
};

// The trial number picks the bins, the size argument and the kernel, and rng the rest: trial 4
// gives 1 bin, size 6 and the weighted kernel. The image is drawn before the targets, so swapping
// the draws changes the cases a seed yields.
Case randomCase(std::mt19937_64& rng, int trial) {
    const int bins = 1 + trial % 4;
    Case c;
    c.image = randomImage(rng, 2 + trial % 7, 30, bins);
    c.scoring = makeTestScoring(c.image, randomTargets(rng, bins, 5),
                                trial % 5 == 4 ? weightedChiSquaredSimilarity : chiSquaredSimilarity);
    c.best = bruteForceBest(c.image, c.scoring->scoring);
    return c;
}

TEST(SearchProperty, EssAndIessFindTheBestExactScore) {
    std::mt19937_64 rng(2024);
    for (int trial = 0; trial < trials; ++trial) {
        Case c = randomCase(rng, trial);
        // NaN equals nothing, itself included, so the equality checks below could not pass on such
        // a case.
        if (std::isnan(c.best.score) || c.best.score == -INFINITY) continue;  // weighted kernel with a zero target
        const Scoring& s = c.scoring->scoring;
        ResultLine ess = bestBox(Algorithm::ess, c.image, s);
        const std::string what = "trial " + std::to_string(trial);
        EXPECT_EQ(ess.score, c.best.score) << what;
        // Several boxes can share the best score, so the coordinates are not compared with the
        // brute-force box but scored again.
        EXPECT_EQ(exactBoxScore(c.image, s, ess.x1, ess.y1, ess.x2, ess.y2), ess.score) << what;
        ResultLine iess = bestBox(Algorithm::iess, c.image, s);
        EXPECT_EQ(iess.score, c.best.score) << what;
        EXPECT_EQ(exactBoxScore(c.image, s, iess.x1, iess.y1, iess.x2, iess.y2), iess.score) << what;
    }
}

TEST(SearchProperty, ExhaustiveFindsTheFirstBestRowPair) {
    std::mt19937_64 rng(77);
    for (int trial = 0; trial < trials; ++trial) {
        Case c = randomCase(rng, trial);
        if (std::isnan(c.best.score) || c.best.score == -INFINITY) continue;
        const Scoring& s = c.scoring->scoring;
        ResultLine r = bestBox(Algorithm::exhaustive, c.image, s);
        const std::string what = "trial " + std::to_string(trial);
        ASSERT_EQ(r.score, c.best.score) << what;
        // Here the rows must match as well, so a tie between row pairs has to fall the same way in
        // both searches.
        EXPECT_EQ(r.y1, c.best.y1) << what;
        EXPECT_EQ(r.y2, c.best.y2) << what;
        EXPECT_EQ(exactBoxScore(c.image, s, r.x1, r.y1, r.x2, r.y2), r.score) << what;
        // Within the pair, the smallest start that reaches the best score.
        int firstStart = -1;
        for (int x1 = 0; x1 < c.image.extentX && firstStart < 0; ++x1)
            for (int x2 = x1; x2 < c.image.extentX; ++x2)
                if (exactBoxScore(c.image, s, x1, r.y1, x2, r.y2) == r.score) {
                    // Setting firstStart also ends the outer loop through its condition.
                    firstStart = x1;
                    break;
                }
        EXPECT_EQ(r.x1, firstStart) << what;
        // One count for each pair y1 <= y2: 4 rows give 4 * 5 / 2 = 10.
        EXPECT_EQ(r.count, static_cast<std::int64_t>(c.image.extentY) * (c.image.extentY + 1) / 2);
    }
}

TEST(SearchProperty, ArcsPrintsABoxWithItsScore) {
    std::mt19937_64 rng(9);
    for (int trial = 0; trial < trials; ++trial) {
        Case c = randomCase(rng, trial);
        if (std::isnan(c.best.score) || c.best.score == -INFINITY) continue;
        const Scoring& s = c.scoring->scoring;
        ResultLine r = bestBox(Algorithm::arcs, c.image, s);
        const std::string what = "trial " + std::to_string(trial);
        EXPECT_NEAR(exactBoxScore(c.image, s, r.x1, r.y1, r.x2, r.y2), r.score, 1e-9) << what;
        // The search may fall short of the best box, so the brute-force score is only an upper
        // limit.
        EXPECT_LE(r.score, c.best.score) << what;
        EXPECT_GE(r.count, 2);
    }
}

TEST(SearchProperty, BestSpanIsTheExactBestOfItsRowRange) {
    std::mt19937_64 rng(31);
    for (int trial = 0; trial < trials; ++trial) {
        Case c = randomCase(rng, trial);
        if (std::isnan(c.best.score) || c.best.score == -INFINITY) continue;
        const Scoring& s = c.scoring->scoring;
        const int length = std::max(c.image.extentX, c.image.extentY);
        SpanStrips<NarrowCounts> strip = setUpSpanStrips<NarrowCounts>(c.image, s, length, false);
        SpanSearchScratch scratch = spanSearchScratch(length);
        const int y1 = static_cast<int>(rng() % static_cast<unsigned>(c.image.extentY));
        // The divisor is at least 1 because y1 is below extentY: with 5 rows and y1 = 3, y2 is 3
        // or 4.
        const int y2 = y1 + static_cast<int>(rng() % static_cast<unsigned>(c.image.extentY - y1));
        strip.sweepX = 1;
        // Single spans at both ends make the fixed side one row range rather than a set of them,
        // so the score can be held equal to exact box scores.
        strip.fixed = SpanSet{0, singleSpan(y1), singleSpan(y2)};
        int span[2];
        double score;
        bestSpan(strip, scratch, span, score);
        double best = -INFINITY;
        int firstStart = -1;
        for (int x1 = 0; x1 < c.image.extentX; ++x1)
            for (int x2 = x1; x2 < c.image.extentX; ++x2) {
                double v = exactBoxScore(c.image, s, x1, y1, x2, y2);
                // The strict comparison keeps the smallest start among equal scores. The end is
                // not recorded, as the returned span is scored again below.
                if (v > best) best = v, firstStart = x1;
            }
        ASSERT_EQ(score, best) << trial;
        EXPECT_EQ(span[0], firstStart) << trial;
        EXPECT_EQ(exactBoxScore(c.image, s, span[0], y1, span[1], y2), score);
    }
}

}  // namespace
