#include "input/point_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

NumericTable table(int columns, int rows, std::vector<double> values) {
    NumericTable t;
    t.columns = columns;
    t.rows = rows;
    t.values = std::move(values);
    t.status = ReadStatus::ok;
    return t;
}

// Rows given as (x, y, id) triples, stored column-major.
NumericTable clusters(const std::vector<std::vector<double>>& rows) {
    NumericTable t = table(3, static_cast<int>(rows.size()), {});
    for (int j = 0; j < 3; ++j)
        for (const auto& r : rows) t.values.push_back(r[static_cast<std::size_t>(j)]);
    return t;
}

TEST(PointImage, JoinsRowsToFirstMatchingBin) {
    // id 3.7 truncates to 3; id 9 is no bin but still widens the extent; 5 stands twice in the list;
    // a fractional feature value never matches; ids beyond an int match nothing.
    NumericTable c = clusters({{2, 3, 3.7}, {7.9, 1, 9}, {1, 5, 5}, {4.9, 2, 2.5}, {1, 1, 1e12}, {1, 1, -INFINITY}});
    NumericTable f = table(1, 4, {3, 5, 5, 2.5});
    ASSERT_EQ(clusterTableProblem(c), "");
    PointImage image = buildPointImage(c, f);
    EXPECT_EQ(image.numBins, 4);
    EXPECT_EQ(image.extentX, 7);
    EXPECT_EQ(image.extentY, 5);
    ASSERT_EQ(image.numPoints, 2);
    EXPECT_EQ(image.points[0].x, 1);
    EXPECT_EQ(image.points[0].y, 2);
    EXPECT_EQ(image.points[0].bin, 0.0);
    EXPECT_EQ(image.points[1].x, 0);
    EXPECT_EQ(image.points[1].y, 4);
    EXPECT_EQ(image.points[1].bin, 1.0);
}

TEST(PointImage, NumBinsIsTheLargerSide) {
    NumericTable c = clusters({{1, 1, 8}});
    EXPECT_EQ(buildPointImage(c, table(3, 1, {4, 6, 8})).numBins, 3);
    EXPECT_EQ(buildPointImage(c, table(1, 3, {4, 6, 8})).numBins, 3);
    PointImage wide = buildPointImage(c, table(2, 3, {4, 6, 8, 1, 1, 1}));
    EXPECT_EQ(wide.numBins, 3);
    EXPECT_EQ(wide.points[0].bin, 2.0);
}

TEST(PointImage, ClusterTableProblems) {
    EXPECT_NE(clusterTableProblem(table(3, 0, {})), "");
    EXPECT_NE(clusterTableProblem(table(2, 1, {1, 1})), "");
    for (double bad : {0.0, 0.9, -1.0, 65537.0, double(NAN), double(INFINITY), -double(INFINITY), 1e300})
        EXPECT_NE(clusterTableProblem(clusters({{1, 1, 1}, {bad, 1, 1}})), "") << bad;
    for (double bad : {0.0, 65537.5})
        EXPECT_NE(clusterTableProblem(clusters({{1, bad, 1}})), "") << bad;
    EXPECT_EQ(clusterTableProblem(clusters({{65536.9, 1, 1}, {1, 65536, 1}})), "");
}

}  // namespace
