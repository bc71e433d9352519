#pragma once

#include <string>
#include <vector>

#include "input/numeric_table.h"

namespace quadseek {

// One cluster row whose id is a bin: 0-based coordinates and its bin number.
struct FeaturePoint {
    int x;
    int y;
    int bin;  // 0 .. numBins - 1
};

struct PointImage {
    int numBins = 0;
    int numPoints = 0;
    int extentY = 0;
    int extentX = 0;
    std::vector<FeaturePoint> points;
};

// An inclusive box of 0-based coordinates.
struct ImageBox {
    int x1, y1, x2, y2;
};

inline bool holds(const ImageBox& box, int x, int y) {
    return box.x1 <= x && x <= box.x2 && box.y1 <= y && y <= box.y2;
}

// The image without the points inside box, its extents kept; false when no point was inside.
bool removePointsInside(PointImage& image, const ImageBox& box);

// Coordinates are 1-based whole numbers up to this; the search packs them into 16 bits.
inline constexpr int maxCoordinate = 65536;

// Rows of the cluster table whose line holds no field (fieldlessRows) add no point and no extent;
// the other rows keep their numbers, so messages name lines as they stand in the file.

// Which of a row's x and y (its first two values, a missing one read as 0) is not a whole number
// from 1 to maxCoordinate once truncated: 0 for x, 1 for y, -1 when both are: the row is a point.
int badCoordinateColumn(const double* values, int count);

// Empty when the cluster table can be joined; otherwise the problem, for a message.
std::string clusterTableProblem(const NumericTable& clusterTable);

// The table must hold a row with a field.
void coordinateExtents(const NumericTable& clusterTable, int& extentX, int& extentY);

// The cluster table must have passed clusterTableProblem.
PointImage buildPointImage(const NumericTable& clusterTable, const NumericTable& featureList);

// Truncates toward zero into `out` when the double fits an int; false otherwise (NaN, infinities included).
bool truncateToInt(double v, int& out);

}  // namespace quadseek
