/*
 * Counts the feature points that fall in a rectangle of compressed coordinates, where each axis
 * keeps just the coordinates that some point has. buildCompressedGrid fills one of two stores, as
 * usesPrefixCells decides: a table of 2D prefix counts, or column starts plus a wavelet matrix
 * over the points' y indexes in x order. pointsIn tells them apart by whether below is empty.
 * compressedGridBytes applies the same test to size the build, so its terms must follow the
 * build's allocations.
 */
#include "scoring/compressed_grid.h"

namespace {

// Flags each used coordinate and scans the flags, so the result is ascending and free of
// duplicates without a sort: 7, 2, 7 gives {2, 7}. Each coordinate must lie in [0, extent), as it
// indexes the flags directly.
std::vector<int> distinctSorted(const PointImage& image, bool alongX, int extent) {
    std::vector<char> seen(static_cast<std::size_t>(extent), 0);
    for (const FeaturePoint& p : image.points) seen[static_cast<std::size_t>(alongX ? p.x : p.y)] = 1;
    std::vector<int> values;
    values.reserve(static_cast<std::size_t>(std::count(seen.begin(), seen.end(), 1)));
    for (int c = 0; c < extent; ++c)
        if (seen[static_cast<std::size_t>(c)]) values.push_back(c);
    return values;
}

// Index of every coordinate that a point has.
std::vector<int> indexOf(const std::vector<int>& values, int extent) {
    // -1 marks coordinates no point has; the build looks up points' own coordinates only, so it
    // never reaches a cast to size_t.
    std::vector<int> index(static_cast<std::size_t>(extent), -1);
    for (std::size_t i = 0; i < values.size(); ++i) index[static_cast<std::size_t>(values[i])] = static_cast<int>(i);
    return index;
}

}  // namespace

CompressedGrid buildCompressedGrid(const PointImage& image) {
    CompressedGrid grid;
    grid.xs = distinctSorted(image, true, image.extentX);
    grid.ys = distinctSorted(image, false, image.extentY);
    std::vector<int> index = indexOf(grid.xs, image.extentX);
    if (usesPrefixCells(grid.xs.size(), grid.ys.size(), image.points.size())) {
        const std::vector<int> yIndex = indexOf(grid.ys, image.extentY);
        const std::size_t nx = grid.xs.size(), ny = grid.ys.size(), stride = ny + 1;
        // The extra row and column 0 stay zero, so neither the summing below nor pointsIn needs an
        // edge case.
        grid.below.assign((nx + 1) * stride, 0);
        // With ny = 3 the stride is 4, and a point at x index 0, y index 2 is counted in cell (0 +
        // 1) * 4 + 2 + 1 = 7.
        for (const FeaturePoint& p : image.points)
            ++grid.below[(static_cast<std::size_t>(index[static_cast<std::size_t>(p.x)]) + 1) * stride +
                         static_cast<std::size_t>(yIndex[static_cast<std::size_t>(p.y)]) + 1];
        // Works in place: ascending i and j mean the three neighbours read are already prefix
        // counts, while the cell itself still holds its own count.
        for (std::size_t i = 1; i <= nx; ++i)
            for (std::size_t j = 1; j <= ny; ++j)
                grid.below[i * stride + j] += grid.below[(i - 1) * stride + j] + grid.below[i * stride + j - 1] -
                                              grid.below[(i - 1) * stride + j - 1];
        return grid;
    }
    // Counts go one slot late, so that after the running sum column i owns positions xStart[i] up
    // to xStart[i + 1]. Points at x indexes 0, 0, 1 give {0, 2, 3}.
    grid.xStart.assign(grid.xs.size() + 1, 0);
    for (const FeaturePoint& p : image.points) ++grid.xStart[static_cast<std::size_t>(index[static_cast<std::size_t>(p.x)]) + 1];
    for (std::size_t i = 1; i < grid.xStart.size(); ++i) grid.xStart[i] += grid.xStart[i - 1];
    // The points' y indexes in x order.
    std::vector<std::uint32_t> next(grid.xStart.begin(), grid.xStart.end() - 1), yIndexes(image.points.size());
    std::vector<int> yIndex = indexOf(grid.ys, image.extentY);
    // next holds each column's first free position and moves on with each point, which leaves
    // xStart itself intact for queries.
    for (const FeaturePoint& p : image.points)
        yIndexes[next[static_cast<std::size_t>(index[static_cast<std::size_t>(p.x)])]++] =
            static_cast<std::uint32_t>(yIndex[static_cast<std::size_t>(p.y)]);
    // Swapping with an empty vector gives the memory back, which clear() need not do, so these
    // three are gone before the matrix is built.
    std::vector<int>().swap(index);
    std::vector<int>().swap(yIndex);
    std::vector<std::uint32_t>().swap(next);
    grid.yByX = buildWaveletMatrix(yIndexes, static_cast<std::uint32_t>(grid.ys.size()));
    return grid;
}

std::uint64_t compressedGridBytes(const PointImage& image) {
    std::vector<char> seenX(static_cast<std::size_t>(image.extentX), 0), seenY(static_cast<std::size_t>(image.extentY), 0);
    std::uint64_t nx = 0, ny = 0;
    for (const FeaturePoint& p : image.points) {
        // The flags are read before they are set below, so a repeated coordinate adds nothing.
        nx += seenX[static_cast<std::size_t>(p.x)] ? 0 : 1;
        ny += seenY[static_cast<std::size_t>(p.y)] ? 0 : 1;
        seenX[static_cast<std::size_t>(p.x)] = seenY[static_cast<std::size_t>(p.y)] = 1;
    }
    const std::uint64_t n = image.points.size();
    // The coordinates, the indexes of both axes, and the prefix counts; or the x starts and the
    // sequence while the matrix is built.
    const std::uint64_t extents = static_cast<std::uint64_t>(image.extentX) + static_cast<std::uint64_t>(image.extentY);
    const std::uint64_t common = (nx + ny) * sizeof(int) + extents * sizeof(int);
    if (usesPrefixCells(nx, ny, n)) return common + (nx + 1) * (ny + 1) * sizeof(std::uint32_t);
    // Beyond the matrix: nx + 1 column starts, n y indexes and nx write positions.
    return common + (nx + 1 + n + nx) * sizeof(std::uint32_t) + waveletMatrixBytes(n, static_cast<std::uint32_t>(ny));
}

// The ranges are inclusive indexes into xs and ys, not image coordinates. An inverted range
// returns 0 before any lookup, so i0 = 0 with i1 = -1 is a valid way to ask for nothing.
std::uint32_t pointsIn(const CompressedGrid& grid, int i0, int i1, int j0, int j1) {
    if (i0 > i1 || j0 > j1) return 0;
    if (!grid.below.empty()) {
        const std::size_t stride = grid.ys.size() + 1;
        const std::size_t a = static_cast<std::size_t>(i0), b = static_cast<std::size_t>(i1) + 1;
        const std::size_t c = static_cast<std::size_t>(j0), d = static_cast<std::size_t>(j1) + 1;
        return grid.below[b * stride + d] - grid.below[a * stride + d] - grid.below[b * stride + c] +
               grid.below[a * stride + c];
    }
    // Columns i0 to i1 lie side by side in x order, so they form one range of the sequence; taking
    // the y indexes below j0 from those below j1 + 1 leaves j0 to j1.
    const std::size_t begin = grid.xStart[static_cast<std::size_t>(i0)], end = grid.xStart[static_cast<std::size_t>(i1) + 1];
    return countBelow(grid.yByX, begin, end, static_cast<std::uint32_t>(j1) + 1) -
           countBelow(grid.yByX, begin, end, static_cast<std::uint32_t>(j0));
}
