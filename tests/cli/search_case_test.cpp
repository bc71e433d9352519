// The typed core entry as the module calls it: tables made in memory, an explicit image size, the
// refusals as records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/search_case.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

// Rows of x, y, id (or fewer columns) as the reader would give them.
NumericTable pointsOf(const std::vector<std::vector<double>>& rows, int columns) {
    NumericTable t;
    t.rows = static_cast<int>(rows.size());
    t.columns = columns;
    t.filledColumns = t.rows > 0 ? columns : 0;
    t.values.resize(rows.size() * static_cast<std::size_t>(columns));
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (int j = 0; j < columns; ++j) t.values[r + static_cast<std::size_t>(j) * rows.size()] = rows[r][j];
    t.status = ReadStatus::ok;
    return t;
}

std::vector<std::string> linesOf(const CaseTables& tables, int algorithm, int maxBoxes = 2) {
    const CaseNames names{"points", "bins", "target"};
    SearchChoice choice{algorithm, 1, {}, nullptr};
    choice.options.maxBoxes = maxBoxes;
    std::vector<std::string> lines;
    const Refused refused = caseProblem(names, tables);
    EXPECT_FALSE(refused) << refused->message;
    if (refused) return lines;
    const Refused p = searchCase(names, tables, choice, memoryLimit(),
                                 [&](const ResultLine& l) { lines.push_back(withoutMetrics(formatResultLine(l))); });
    EXPECT_FALSE(p) << p->message;
    return lines;
}

// An image size sets the extents as a row at (W, H) in no bin would, also of an image without points.
TEST(SearchCase, AnImageSizeIsTheExtentsARowInNoBinWouldSet) {
    const std::vector<std::vector<double>> points = {{2, 2, 10}, {3, 3, 20}, {3, 2, 10}};
    for (int algorithm = 0; algorithm < 5; ++algorithm) {
        std::vector<std::vector<double>> withRow = points;
        withRow.push_back({9, 7, std::nan("")});
        CaseTables sized{histOf({0, 1}), pointsOf(points, 3), histOf({10, 20}), {}, ImageSize{9, 7}};
        const CaseTables rowed{histOf({0, 1}), pointsOf(withRow, 3), histOf({10, 20}), {}, std::nullopt};
        EXPECT_EQ(linesOf(sized, algorithm), linesOf(rowed, algorithm)) << algorithm;
        sized.imageSize = ImageSize{1, 1};  // smaller than the points: the points' extents
        const CaseTables plain{histOf({0, 1}), pointsOf(points, 3), histOf({10, 20}), {}, std::nullopt};
        EXPECT_EQ(linesOf(sized, algorithm), linesOf(plain, algorithm)) << algorithm;
        const CaseTables empty{histOf({0, 1}), pointsOf({}, 3), histOf({10, 20}), {}, ImageSize{4, 3}};
        const CaseTables onlyRow{histOf({0, 1}), pointsOf({{4, 3, std::nan("")}}, 3), histOf({10, 20}), {}, {}};
        EXPECT_EQ(linesOf(empty, algorithm, 1), linesOf(onlyRow, algorithm, 1)) << algorithm;
    }
}

// The size changes no refusal of the points: two columns are refused with or without it.
TEST(SearchCase, AnImageSizeRefusesThePointsAlike) {
    const CaseNames names{"points", "bins", "target"};
    for (const std::optional<ImageSize> size :
         {std::optional<ImageSize>{}, std::optional<ImageSize>{ImageSize{5, 5}}}) {
        const CaseTables twoColumns{histOf({1}), pointsOf({{1, 1}, {2, 2}}, 2), histOf({0}), {}, size};
        const Refused refused = caseProblem(names, twoColumns);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->message, "Bad ClusterID file: points: it needs three columns (x y clusterId)\n");
    }
    const CaseTables none{histOf({1}), pointsOf({}, 3), histOf({0}), {}, std::nullopt};
    EXPECT_EQ(caseProblem(names, none)->message, "Bad ClusterID file: points: it holds no rows\n");
    const CaseTables shapes{histOf({1, 2}), pointsOf({{1, 1, 0}}, 3), histOf({0}), {}, std::nullopt};
    const Refused mismatch = caseProblem(names, shapes);
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->message, "Number of features in feature file and class histogram file don't match");
    EXPECT_EQ(mismatch->note, "quadseek: bins has 1 row x 1 column, target has 2 rows x 1 column\n");
}

}  // namespace
