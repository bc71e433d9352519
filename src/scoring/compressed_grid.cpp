#include "scoring/compressed_grid.h"

namespace {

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
    std::vector<int> index(static_cast<std::size_t>(extent), -1);
    for (std::size_t i = 0; i < values.size(); ++i) index[static_cast<std::size_t>(values[i])] = static_cast<int>(i);
    return index;
}

// Running sums in place: cell v becomes the sum of the cells before it.
void toPrefix(std::vector<std::uint32_t>& v) {
    std::uint32_t sum = 0;
    for (std::uint32_t& c : v) {
        const std::uint32_t here = c;
        c = sum;
        sum += here;
    }
}

}  // namespace

std::uint64_t gridCellsFor(std::uint64_t points) { return std::max<std::uint64_t>(std::uint64_t{1} << 20, 32 * points); }

CompressedGrid buildCompressedGrid(const PointImage& image) {
    CompressedGrid grid;
    grid.xs = distinctSorted(image, true, image.extentX);
    grid.ys = distinctSorted(image, false, image.extentY);
    const std::vector<int> ix = indexOf(grid.xs, image.extentX), iy = indexOf(grid.ys, image.extentY);
    const std::size_t nx = grid.xs.size(), ny = grid.ys.size();
    if ((nx + 1) * (ny + 1) <= gridCellsFor(image.points.size())) {
        const std::size_t stride = ny + 1;
        grid.below.assign((nx + 1) * stride, 0);
        for (const FeaturePoint& p : image.points)
            ++grid.below[(static_cast<std::size_t>(ix[static_cast<std::size_t>(p.x)]) + 1) * stride +
                         static_cast<std::size_t>(iy[static_cast<std::size_t>(p.y)]) + 1];
        for (std::size_t i = 1; i <= nx; ++i)
            for (std::size_t j = 1; j <= ny; ++j)
                grid.below[i * stride + j] += grid.below[(i - 1) * stride + j] + grid.below[i * stride + j - 1] -
                                              grid.below[(i - 1) * stride + j - 1];
        return grid;
    }
    grid.belowX.assign(nx + 1, 0);
    grid.belowY.assign(ny + 1, 0);
    for (const FeaturePoint& p : image.points) {
        ++grid.belowX[static_cast<std::size_t>(ix[static_cast<std::size_t>(p.x)])];
        ++grid.belowY[static_cast<std::size_t>(iy[static_cast<std::size_t>(p.y)])];
    }
    toPrefix(grid.belowX);
    toPrefix(grid.belowY);
    return grid;
}

std::uint64_t compressedGridBytes(const PointImage& image) {
    std::vector<char> seenX(static_cast<std::size_t>(image.extentX), 0), seenY(static_cast<std::size_t>(image.extentY), 0);
    std::uint64_t nx = 0, ny = 0;
    for (const FeaturePoint& p : image.points) {
        nx += seenX[static_cast<std::size_t>(p.x)] ? 0 : 1;
        ny += seenY[static_cast<std::size_t>(p.y)] ? 0 : 1;
        seenX[static_cast<std::size_t>(p.x)] = seenY[static_cast<std::size_t>(p.y)] = 1;
    }
    const std::uint64_t cells = (nx + 1) * (ny + 1);
    const std::uint64_t counts = cells <= gridCellsFor(image.points.size()) ? cells : nx + ny + 2;
    // The coordinates, their indexes while building (one axis at a time at most), and the counts.
    const std::uint64_t extent = static_cast<std::uint64_t>(std::max(image.extentX, image.extentY));
    return (nx + ny) * sizeof(int) + 2 * extent * sizeof(int) + extent + counts * sizeof(std::uint32_t);
}

std::uint32_t pointsIn(const CompressedGrid& grid, int i0, int i1, int j0, int j1) {
    if (i0 > i1 || j0 > j1) return 0;
    if (!grid.below.empty()) {
        const std::size_t stride = grid.ys.size() + 1;
        const std::size_t a = static_cast<std::size_t>(i0), b = static_cast<std::size_t>(i1) + 1;
        const std::size_t c = static_cast<std::size_t>(j0), d = static_cast<std::size_t>(j1) + 1;
        return grid.below[b * stride + d] - grid.below[a * stride + d] - grid.below[b * stride + c] +
               grid.below[a * stride + c];
    }
    const bool wholeX = i0 == 0 && static_cast<std::size_t>(i1) + 1 == grid.xs.size();
    if (!wholeX)
        return grid.belowX[static_cast<std::size_t>(i1) + 1] - grid.belowX[static_cast<std::size_t>(i0)];
    return grid.belowY[static_cast<std::size_t>(j1) + 1] - grid.belowY[static_cast<std::size_t>(j0)];
}
