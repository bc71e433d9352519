#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scoring/bin_score_table.h"
#include "scoring/kernels.h"
#include "support/test_support.h"

namespace {

double pair(KernelFn k, double a, double b) { return k(&a, &b, 1); }

TEST(Kernels, TermValues) {
    EXPECT_EQ(pair(chiSquaredSimilarity, 0, 0), 0.0);
    EXPECT_EQ(pair(chiSquaredSimilarity, 2, 1), -1 / (3 + 1e-10));
    EXPECT_EQ(pair(chiSquaredSimilarity, 3, 3), 0.0);
    EXPECT_EQ(pair(weightedChiSquaredSimilarity, 2, 4), -(4 / ((6 + 1e-10) * 4)));
    EXPECT_TRUE(std::isnan(pair(weightedChiSquaredSimilarity, 0, 0)));
    EXPECT_EQ(pair(weightedChiSquaredSimilarity, 5, 0), -INFINITY);
    EXPECT_EQ(chiSquaredSimilarity(nullptr, nullptr, 0), 0.0);
    EXPECT_EQ(weightedChiSquaredSimilarity(nullptr, nullptr, 0), 0.0);
}

TEST(Kernels, SumsAllTermsInIndexOrder) {
    const double a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {6, 5, 4, 3, 2, 1};
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]) / (a[i] + b[i] + 1e-10);
    EXPECT_EQ(chiSquaredSimilarity(a, b, 6), -sum);
}

TEST(BinScoreTable, LayoutAndRowShape) {
    PointImage image = makeImage(2, 2, 2, {});
    auto s = makeScoring(image, {3, 0});
    const BinScoreTable& t = s->scoring.table;
    EXPECT_EQ(t.rowLength, 5000);
    EXPECT_EQ(t.values.size(), 10000u);
    EXPECT_EQ(t.values[3], 0.0);
    EXPECT_EQ(t.values[2], -1 / (5 + 1e-10));
    EXPECT_EQ(t.values[4], -1 / (7 + 1e-10));
    EXPECT_EQ(t.values[5000 + 4999], pair(chiSquaredSimilarity, 4999, 0));
}

TEST(BinScoreTable, RowsGrowForBinsWithManyPoints) {
    std::vector<FeaturePoint> points(6000, FeaturePoint{0, 0, 1.0});
    PointImage image = makeImage(1, 1, 2, points);
    auto s = makeScoring(image, {1, 2});
    EXPECT_EQ(s->scoring.table.rowLength, 6001);
    EXPECT_EQ(s->scoring.table.values[6001 + 6000], pair(chiSquaredSimilarity, 6000, 2));
}

}  // namespace
