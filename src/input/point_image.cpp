/*
 * Turns a table of x, y and cluster id rows into points with 0-based positions and a bin, the
 * place of the id in a feature list. clusterTableProblem is meant to come first: it returns the
 * text of the first problem, or an empty string, and the later plain casts of coordinates to int
 * rely on the range it checks. buildPointImage then walks the same rows, skipping those without
 * fields, and removePointsInside trims a finished image.
 */
#include "input/point_image.h"

#include <unordered_map>

namespace quadseek {

bool truncateToInt(double v, int& out) {
    // Written as a negated range test so that NaN fails too. The cast drops the fraction, so
    // 2147483647.9 still fits as 2147483647, while 2147483648 does not.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    out = static_cast<int>(v);
    return true;
}

namespace {

// Calls f(r) for every row of the table that holds a field, in order.
template <class F>
void forFilledRows(const NumericTable& table, F f) {
    auto fieldless = table.fieldlessRows.begin();
    for (int r = 0; r < table.rows; ++r) {
        // fieldlessRows is ascending, so one iterator moving along with r finds them all.
        if (fieldless != table.fieldlessRows.end() && *fieldless == r) {
            ++fieldless;
            continue;
        }
        f(r);
    }
}

// What the refusal of a coordinate of 0 adds: that coordinates are 1-based, and whether the file
// looks 0-based (its smallest x or y is 0), judged from the coordinates that are whole-number ints.
std::string zeroCoordinateProblem(const NumericTable& clusterTable, int row, double value) {
    const double* xs = clusterTable.values.data();
    const double* ys = xs + clusterTable.rows;
    bool seen[2] = {false, false};
    int least[2] = {0, 0};
    forFilledRows(clusterTable, [&](int r) {
        for (int axis = 0; axis < 2; ++axis) {
            int c = 0;
            if (!truncateToInt(axis == 0 ? xs[r] : ys[r], c)) continue;
            if (!seen[axis] || c < least[axis]) least[axis] = c;
            seen[axis] = true;
        }
    });
    std::string message = "line " + std::to_string(row + 1) + " has a coordinate " +
                          (value == 0 ? "of 0" : "that truncates to 0") +
                          ", but coordinates are 1-based (1 to 65536); the file ";
    const bool zero[2] = {seen[0] && least[0] == 0, seen[1] && least[1] == 0};
    if (zero[0] || zero[1]) {
        const char* which = zero[0] && zero[1] ? "x and y are" : zero[0] ? "x is" : "y is";
        return message + "looks 0-based (its smallest " + which + " 0): add 1 to every x and y";
    }
    // Reached only when the axis that holds the 0 also holds a negative value, for example a
    // smallest x of -2.
    std::string smallest;
    for (int axis = 0; axis < 2; ++axis)
        if (seen[axis])
            smallest += std::string(smallest.empty() ? "its smallest " : " and its smallest ") +
                        (axis == 0 ? "x" : "y") + " is " + std::to_string(least[axis]);
    return message + "does not look 0-based (" + smallest + ")";
}

}  // namespace

// Returns 0 for a bad x, 1 for a bad y and -1 when both are good. A missing value counts as bad: a
// lone 5 with count 1 gives 1.
int badCoordinateColumn(const double* values, int count) {
    for (int j = 0; j < 2; ++j) {
        int c = 0;
        if (!(j < count && truncateToInt(values[j], c) && c >= 1 && c <= maxCoordinate)) return j;
    }
    return -1;
}

std::string clusterTableProblem(const NumericTable& clusterTable) {
    if (clusterTable.rows - static_cast<int>(clusterTable.fieldlessRows.size()) < 1) return "it holds no rows";
    if (clusterTable.filledColumns < 3) return "it needs three columns (x y clusterId)";
    const double* xs = clusterTable.values.data();
    const double* ys = xs + clusterTable.rows;
    std::string problem;
    forFilledRows(clusterTable, [&](int r) {
        // forFilledRows cannot be stopped, so rows after the first problem pass through untested.
        if (!problem.empty()) return;
        for (const double v : {xs[r], ys[r]}) {
            int c = 0;
            // A field without a number and one missing from a short row both read as 0, so they
            // end up here too.
            if (truncateToInt(v, c) && c == 0) {
                problem = zeroCoordinateProblem(clusterTable, r, v);
                return;
            }
            if (!truncateToInt(v, c) || c < 1 || c > maxCoordinate) {
                problem = "line " + std::to_string(r + 1) + " has a coordinate that is not a number from 1 to 65536";
                return;
            }
        }
    });
    return problem;
}

void coordinateExtents(const NumericTable& clusterTable, int& extentX, int& extentY) {
    const double* xs = clusterTable.values.data();
    const double* ys = xs + clusterTable.rows;
    bool first = true;
    double maxX = 0, maxY = 0;
    forFilledRows(clusterTable, [&](int r) {
        if (first || xs[r] > maxX) maxX = xs[r];
        if (first || ys[r] > maxY) maxY = ys[r];
        first = false;
    });
    extentX = static_cast<int>(maxX);
    extentY = static_cast<int>(maxY);
}

PointImage buildPointImage(const NumericTable& clusterTable, const NumericTable& featureList) {
    PointImage image;
    // A list in one row or one column gives its length either way: 1 by 5 and 5 by 1 both give 5.
    image.numBins = featureList.columns > featureList.rows ? featureList.columns : featureList.rows;
    // The extents cover every filled row, also those whose id is not in the feature list.
    coordinateExtents(clusterTable, image.extentX, image.extentY);

    // First bin of every id; only whole numbers in the int range can equal an int id.
    std::unordered_map<int, int> binOfId;
    binOfId.reserve(static_cast<std::size_t>(image.numBins));
    for (int j = 0; j < image.numBins; ++j) {
        int id = 0;
        double v = featureList.values[static_cast<std::size_t>(j)];
        // emplace leaves an id already present alone: the list 7, 3, 7 maps 7 to bin 0 and 3 to
        // bin 1, and bin 2 stays without an id.
        if (truncateToInt(v, id) && static_cast<double>(id) == v) binOfId.emplace(id, j);
    }

    const int rows = clusterTable.rows;
    const double* xs = clusterTable.values.data();
    const double* ys = xs + rows;
    const double* ids = ys + rows;
    image.points.reserve(static_cast<std::size_t>(rows));
    forFilledRows(clusterTable, [&](int r) {
        int id = 0;
        // Ids are truncated here, unlike those in the feature list: 7.9 matches 7.
        if (!truncateToInt(ids[r], id)) return;
        auto found = binOfId.find(id);
        if (found == binOfId.end()) return;
        // Truncation comes before the step from 1-based to 0-based: 1.9 becomes 0.
        image.points.push_back({static_cast<int>(xs[r]) - 1, static_cast<int>(ys[r]) - 1, found->second});
    });
    image.numPoints = static_cast<int>(image.points.size());
    return image;
}

bool removePointsInside(PointImage& image, const ImageBox& box) {
    const std::size_t before = image.points.size();
    std::erase_if(image.points, [&](const FeaturePoint& p) { return holds(box, p.x, p.y); });
    // The count must follow the vector; extents and bins stay as built.
    image.numPoints = static_cast<int>(image.points.size());
    return image.points.size() != before;
}

}  // namespace quadseek
