/*
 * Pins down the scoring's building blocks with exact values: the kernels' terms, the score table
 * filled from them, and the facts about each bin that decide the table's row lengths and which
 * bins are summed. Comparisons are exact, so even a changed order of additions can fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scoring/kernels.h"
#include "scoring/scoring.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

double pair(KernelFn k, double a, double b) { return k(&a, &b, 1); }

TEST(Kernels, TermValues) {
    EXPECT_EQ(pair(chiSquaredSimilarity, 0, 0), 0.0);
    EXPECT_EQ(pair(chiSquaredSimilarity, 2, 1), -1 / (3 + 1e-10));
    EXPECT_EQ(pair(chiSquaredSimilarity, 3, 3), 0.0);
    // The weighted kernel also divides by the target, 4 here. A target of 0 therefore gives 0 / 0,
    // a NaN, for count 0, and minus infinity for count 5.
    EXPECT_EQ(pair(weightedChiSquaredSimilarity, 2, 4), -(4 / ((6 + 1e-10) * 4)));
    EXPECT_TRUE(std::isnan(pair(weightedChiSquaredSimilarity, 0, 0)));
    EXPECT_EQ(pair(weightedChiSquaredSimilarity, 5, 0), -INFINITY);
    // With length 0 neither pointer may be read.
    EXPECT_EQ(chiSquaredSimilarity(nullptr, nullptr, 0), 0.0);
    EXPECT_EQ(weightedChiSquaredSimilarity(nullptr, nullptr, 0), 0.0);
}

TEST(Kernels, SumsAllTermsInIndexOrder) {
    const double a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {6, 5, 4, 3, 2, 1};
    double sum = 0.0;
    // Floating-point sums depend on their order, so the expected value is added up in index order
    // too.
    for (int i = 0; i < 6; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]) / (a[i] + b[i] + 1e-10);
    EXPECT_EQ(chiSquaredSimilarity(a, b, 6), -sum);
}

// Each bin's row holds the kernel's value of every count from 0 to the bin's points.
TEST(BinScoreTable, RowsAsLongAsEachBinsPoints) {
    std::vector<FeaturePoint> points(6000, FeaturePoint{0, 0, 1});
    points.push_back({0, 0, 2});
    PointImage image = makeImage(1, 1, 3, points);
    auto s = makeTestScoring(image, {3, 2, 0.5});
    const BinScoreTable& t = s->scoring.table;
    // Bin 0 has no points and still needs its count-0 entry.
    EXPECT_EQ(t.values.size(), 1u + 6001u + 2u);
    EXPECT_EQ(tableRow(t, 0)[0], pair(chiSquaredSimilarity, 0, 3));
    EXPECT_EQ(tableRow(t, 1)[6000], pair(chiSquaredSimilarity, 6000, 2));
    EXPECT_EQ(tableRow(t, 2)[1], pair(chiSquaredSimilarity, 1, 0.5));
    EXPECT_EQ(scoreTableBytes(s->scoring.bins), t.values.size() * sizeof(double) + 3 * sizeof(std::size_t));
}

// A bin joins the sums when it has a point or its count-0 term is not +-0.0.
TEST(BinFacts, ContributingBinsAndTruncatedTargets) {
    PointImage image = makeImage(2, 2, 5, {{0, 0, 3}, {1, 1, 3}});
    // Bin 0 has neither points nor a target and stays out; bin 3 joins by its points alone. Target
    // -1 is raised to 0, and 3e9 is held at the largest int.
    auto s = makeTestScoring(image, {0, 2.7, -1, 0, 3e9});
    const BinFacts& f = s->scoring.bins;
    EXPECT_EQ(f.points, (std::vector<int>{0, 0, 0, 2, 0}));
    EXPECT_EQ(f.contributing, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(f.target, (std::vector<int>{0, 2, 0, 0, 2147483647}));
    EXPECT_EQ(f.mostPoints, 2);
}

}  // namespace
