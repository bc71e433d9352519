#include "input/point_image.h"

#include <unordered_map>

bool truncateToInt(double v, int& out) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    out = static_cast<int>(v);
    return true;
}

bool firstBadCoordinate(const NumericTable& clusterTable, int& row, int& column) {
    if (clusterTable.columns < 2) return false;
    for (int r = 0; r < clusterTable.rows; ++r) {
        for (int j = 0; j < 2; ++j) {
            const double v = clusterTable.values[static_cast<std::size_t>(r) + static_cast<std::size_t>(j) *
                                                 static_cast<std::size_t>(clusterTable.rows)];
            int c = 0;
            if (truncateToInt(v, c) && c >= 1 && c <= maxCoordinate) continue;
            row = r;
            column = j;
            return true;
        }
    }
    return false;
}

std::string clusterTableProblem(const NumericTable& clusterTable) {
    if (clusterTable.rows < 1) return "it holds no rows";
    if (clusterTable.columns < 3) return "it needs three columns (x y clusterId)";
    int row = 0, column = 0;
    if (firstBadCoordinate(clusterTable, row, column))
        return "line " + std::to_string(row + 1) + " has a coordinate that is not a number from 1 to 65536";
    return {};
}

void coordinateExtents(const NumericTable& clusterTable, int& extentX, int& extentY) {
    const double* xs = clusterTable.values.data();
    const double* ys = xs + clusterTable.rows;
    double maxX = xs[0], maxY = ys[0];
    for (int r = 1; r < clusterTable.rows; ++r) {
        if (xs[r] > maxX) maxX = xs[r];
        if (ys[r] > maxY) maxY = ys[r];
    }
    extentX = static_cast<int>(maxX);
    extentY = static_cast<int>(maxY);
}

PointImage buildPointImage(const NumericTable& clusterTable, const NumericTable& featureList) {
    PointImage image;
    image.numBins = featureList.columns > featureList.rows ? featureList.columns : featureList.rows;
    coordinateExtents(clusterTable, image.extentX, image.extentY);

    // First bin of every id; only whole numbers in the int range can equal an int id.
    std::unordered_map<int, int> binOfId;
    binOfId.reserve(static_cast<std::size_t>(image.numBins));
    for (int j = 0; j < image.numBins; ++j) {
        int id = 0;
        double v = featureList.values[static_cast<std::size_t>(j)];
        if (truncateToInt(v, id) && static_cast<double>(id) == v) binOfId.emplace(id, j);
    }

    const int rows = clusterTable.rows;
    const double* xs = clusterTable.values.data();
    const double* ys = xs + rows;
    const double* ids = ys + rows;
    image.points.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        int id = 0;
        if (!truncateToInt(ids[r], id)) continue;
        auto found = binOfId.find(id);
        if (found == binOfId.end()) continue;
        image.points.push_back({static_cast<int>(xs[r]) - 1, static_cast<int>(ys[r]) - 1, found->second});
    }
    image.numPoints = static_cast<int>(image.points.size());
    return image;
}

bool removePointsInside(PointImage& image, const ImageBox& box) {
    const std::size_t before = image.points.size();
    std::erase_if(image.points, [&](const FeaturePoint& p) { return holds(box, p.x, p.y); });
    image.numPoints = static_cast<int>(image.points.size());
    return image.points.size() != before;
}
