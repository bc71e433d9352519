/*
 * Measures prefix grids before they are built: the distinct coordinates of each bin, the widths
 * that a chosen set of bins needs, and the bytes that follow. gridShape covers all bins,
 * gridMembers takes the maxima over the chosen ones, and prefixGridTableBytes combines the two.
 */
#include "layouts/prefix_grids.h"

#include <algorithm>

namespace quadseek {

GridShape gridShape(const PointImage& image, const BinPoints& points) {
    GridShape shape;
    shape.nx = distinctPerBin(points, points.xs, image.extentX);
    shape.ny = distinctPerBin(points, points.ys, image.extentY);
    shape.distinctX = distinctValues(points.xs, image.extentX);
    shape.distinctY = distinctValues(points.ys, image.extentY);
    return shape;
}

GridMembers gridMembers(const GridShape& shape, const BinPoints& points, std::vector<int> members) {
    GridMembers m;
    m.members = std::move(members);
    for (const int k : m.members) {
        const std::size_t at = static_cast<std::size_t>(k);
        m.widest = std::max({m.widest, shape.nx[at], shape.ny[at]});
        m.mostPoints = std::max(m.mostPoints, points.count(at));
    }
    return m;
}

std::uint64_t prefixGridTableBytes(const PointImage& image, const GridShape& shape, const GridMembers& members,
                                   bool narrowBoth) {
    const std::uint64_t x = static_cast<std::uint64_t>(shape.distinctX) + 1,
                        y = static_cast<std::uint64_t>(shape.distinctY) + 1;
    const bool narrowRanks = members.widest <= narrowRankLimit, narrowCells = members.mostPoints <= narrowCellLimit;
    const bool narrow = narrowBoth ? narrowRanks && narrowCells : narrowRanks;
    // Narrow ranks take 2 bytes for x and 1 for y, wide ones 4 each. With 10 distinct x and 20
    // distinct y there are 11 and 21 rows, so one member's ranks take 43 bytes narrow or 128 wide.
    const std::uint64_t rankBytes = narrow ? x * 2 + y : (x + y) * 4;
    std::uint64_t cells = 0;
    for (const int k : members.members) cells += gridCells(shape, static_cast<std::size_t>(k));
    const std::uint64_t m = members.members.size();
    const std::uint64_t rowOf =
        (static_cast<std::uint64_t>(image.extentX) + static_cast<std::uint64_t>(image.extentY) + 2) *
        sizeof(std::int32_t);
    // Without narrowBoth the cell width depends on the point counts alone, so 2-byte cells can go
    // with 4-byte ranks.
    return cells * ((narrowBoth ? narrow : narrowCells) ? 2 : 4) + rankBytes * m + rowOf +
           m * (sizeof(GridBin) + sizeof(int));  // bins, bins without smallest
}

std::uint64_t prefixGridScratchBytes(const GridMembers& members) {
    return static_cast<std::uint64_t>(members.mostPoints) * sizeof(int);  // one bin's sorted values
}

}  // namespace quadseek
