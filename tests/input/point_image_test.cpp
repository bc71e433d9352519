/*
 * Tests how a cluster table of x, y and id rows is checked and then joined with a feature table
 * into an image of binned points. clusterTableProblem comes first: it returns an empty text for a
 * usable table, and buildPointImage is called on tables that pass it. Coordinates are 1-based in
 * the table and 0-based in the image, and a point's bin is the position of its id in the feature
 * list.
 */
#include "input/point_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace quadseek;

namespace {

// `values` must be column-major and hold columns x rows numbers. filledColumns is set to the full
// width, as if every column had been filled by some line.
NumericTable table(int columns, int rows, std::vector<double> values) {
    NumericTable t;
    t.columns = columns;
    t.rows = rows;
    t.values = std::move(values);
    t.filledColumns = columns;
    t.status = ReadStatus::ok;
    return t;
}

// Rows given as (x, y, id) triples, stored column-major.
NumericTable clusters(const std::vector<std::vector<double>>& rows) {
    // The outer loop runs over columns to get that order: (2, 3, 3.7) and (7.9, 1, 9) become 2
    // 7.9, 3 1, 3.7 9. Each row must have at least three values.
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
    // Only the first and third rows have an id in the list. (2, 3, 3.7) becomes point (1, 2) in
    // bin 0, and (1, 5, 5) becomes (0, 4) in bin 1, the earlier of the two fives.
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
    // Three rows by two columns gives 3 bins, and id 8 is found at index 2 of the first column.
    PointImage wide = buildPointImage(c, table(2, 3, {4, 6, 8, 1, 1, 1}));
    EXPECT_EQ(wide.numBins, 3);
    EXPECT_EQ(wide.points[0].bin, 2.0);
}

TEST(PointImage, ClusterTableProblems) {
    EXPECT_NE(clusterTableProblem(table(3, 0, {})), "");
    EXPECT_NE(clusterTableProblem(table(2, 1, {1, 1})), "");
    // Fractions are cut off, so the valid range is 1 up to but not including 65537: 0.9 is
    // refused, while 65536.9 passes below.
    for (double bad : {0.0, 0.9, -1.0, 65537.0, double(NAN), double(INFINITY), -double(INFINITY), 1e300})
        EXPECT_NE(clusterTableProblem(clusters({{1, 1, 1}, {bad, 1, 1}})), "") << bad;
    for (double bad : {0.0, 65537.5}) EXPECT_NE(clusterTableProblem(clusters({{1, bad, 1}})), "") << bad;
    EXPECT_EQ(clusterTableProblem(clusters({{65536.9, 1, 1}, {1, 65536, 1}})), "");
}

NumericTable read(const std::string& text) {
    return parseNumericTable(std::vector<char>(text.begin(), text.end()), ' ');
}

TEST(PointImage, FieldlessLinesAddNoPointAndNoExtent) {
    // Blank lines first, inside and last; bin 0 exists, which a row of zeros would join.
    const NumericTable c = read("\n   \n2 3 0\n\n1 1 5\n \n\n");
    const NumericTable f = read("0\n5\n");
    // Blank lines remain rows of zeros in the table; the image has to leave them out.
    ASSERT_EQ(c.rows, 7);
    ASSERT_EQ(clusterTableProblem(c), "");
    const PointImage image = buildPointImage(c, f);
    EXPECT_EQ(image.extentX, 2);
    EXPECT_EQ(image.extentY, 3);
    ASSERT_EQ(image.numPoints, 2);
    EXPECT_EQ(image.points[0].x, 1);
    EXPECT_EQ(image.points[0].bin, 0.0);
    EXPECT_EQ(image.points[1].bin, 1.0);
}

// Line numbers in the messages are 1-based and count blank lines. The advice about a 0-based file
// comes with a coordinate of 0, not with a negative one.
TEST(PointImage, FieldlessLinesInRefusals) {
    const struct {
        std::string text, problem;
    } cases[] = {
        {"\n  \n\r\n", "it holds no rows"},
        {"1 1\n      \n", "it needs three columns (x y clusterId)"},  // blanks widen the table, not the lines
        {"1 1 1\n\n0 5 1\n",                                          // lines keep their numbers
         "line 3 has a coordinate of 0, but coordinates are 1-based (1 to 65536); the file looks 0-based (its "
         "smallest x is 0): add 1 to every x and y"},
        {"\n1 1 1\n-2 5 1\n", "line 3 has a coordinate that is not a number from 1 to 65536"},
    };
    for (const auto& c : cases) EXPECT_EQ(clusterTableProblem(read(c.text)), c.problem) << c.text;
}

}  // namespace

namespace {

// Gives the index of the first bad coordinate, x before y, or -1. A missing coordinate is bad too,
// so one value gives 1 and none gives 0; the id is not looked at.
TEST(PointImage, BadCoordinateColumnOfARow) {
    const struct {
        std::vector<double> values;
        int column;
    } cases[] = {
        {{1, 1, 7}, -1},    {{65536.5, 2}, -1}, {{0, 1, 1}, 0},   {{1, 0.5}, 1},         {{1}, 1},          {{}, 0},
        {{65537, 1, 1}, 0}, {{1, -3, 1}, 1},    {{NAN, 1, 1}, 0}, {{1, INFINITY, 1}, 1}, {{1e10, 1, 1}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(badCoordinateColumn(c.values.data(), static_cast<int>(c.values.size())), c.column)
            << (c.values.empty() ? -1.0 : c.values[0]);
}

}  // namespace
