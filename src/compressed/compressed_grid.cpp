/*
 * Replaces the points' coordinates by their ranks among the distinct ones and counts points in
 * rectangles of ranks. The grid build fills one of two layouts, prefix counts or a wavelet matrix,
 * and pointsIn tells them apart by whether `below` is empty, so the two must not be mixed. The
 * strip points are built afterwards from the same image and grid, as they use the grid's ranks.
 * The two byte estimates follow the builds allocation by allocation and have to change along with
 * them.
 */
#include "compressed/compressed_grid.h"

#include <cmath>

namespace quadseek {

namespace {

// Marks each coordinate in an array of flags and reads the flags in ascending order, so no sort is
// needed and duplicates fall together: x values 7, 3, 7 give {3, 7}. Coordinates must lie in [0,
// extent).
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
    // The inverse of values: {3, 7} gives index[3] = 0 and index[7] = 1. Coordinates without a
    // point keep -1, which must not be looked up, as the callers cast the result to an unsigned
    // type.
    std::vector<int> index(static_cast<std::size_t>(extent), -1);
    for (std::size_t i = 0; i < values.size(); ++i) index[static_cast<std::size_t>(values[i])] = static_cast<int>(i);
    return index;
}

}  // namespace

CompressedGrid buildCompressedGrid(const PointImage& image, StopRequest* stop) {
    CompressedGrid grid;
    grid.xs = distinctSorted(image, true, image.extentX);
    checkStopNow(stop);
    grid.ys = distinctSorted(image, false, image.extentY);
    checkStopNow(stop);
    std::vector<int> index = indexOf(grid.xs, image.extentX);
    // 100 points on a 10 x 10 grid need 121 cells, within the 404 allowed, and get prefix counts.
    // With 100 different x and 100 different y values it would be 10201 cells, so the matrix is
    // built instead.
    if (usesPrefixCells(grid.xs.size(), grid.ys.size(), image.points.size())) {
        const std::vector<int> yIndex = indexOf(grid.ys, image.extentY);
        const std::size_t nx = grid.xs.size(), ny = grid.ys.size(), stride = ny + 1;
        // Row 0 and column 0 stay zero, and a point with indexes (i, j) is counted in cell (i + 1,
        // j + 1), so queries touching the low edge need no special case.
        grid.below.assign((nx + 1) * stride, 0);
        for (const FeaturePoint& p : image.points)
            ++grid.below[(static_cast<std::size_t>(index[static_cast<std::size_t>(p.x)]) + 1) * stride +
                         static_cast<std::size_t>(yIndex[static_cast<std::size_t>(p.y)]) + 1];
        checkStopNow(stop);
        // Sums in place: the cells above and to the left are final when they are read, so both
        // loops must ascend. The diagonal cell is contained in both and is taken off once.
        for (std::size_t i = 1; i <= nx; ++i)
            for (std::size_t j = 1; j <= ny; ++j)
                grid.below[i * stride + j] += grid.below[(i - 1) * stride + j] + grid.below[i * stride + j - 1] -
                                              grid.below[(i - 1) * stride + j - 1];
        return grid;
    }
    // Each point is counted one slot after its x index, so the running sum leaves the starts: x
    // indexes 0, 0, 2 over three columns give {0, 2, 0, 1}, then {0, 2, 2, 3}. The last entry is
    // the number of points.
    grid.xStart.assign(grid.xs.size() + 1, 0);
    for (const FeaturePoint& p : image.points)
        ++grid.xStart[static_cast<std::size_t>(index[static_cast<std::size_t>(p.x)]) + 1];
    for (std::size_t i = 1; i < grid.xStart.size(); ++i) grid.xStart[i] += grid.xStart[i - 1];
    checkStopNow(stop);
    // The points' y indexes in x order.
    std::vector<std::uint32_t> next(grid.xStart.begin(), grid.xStart.end() - 1), yIndexes(image.points.size());
    std::vector<int> yIndex = indexOf(grid.ys, image.extentY);
    // next holds the first free slot of each column. Within a column the points keep the image's
    // order, which does not matter to a count.
    for (const FeaturePoint& p : image.points)
        yIndexes[next[static_cast<std::size_t>(index[static_cast<std::size_t>(p.x)])]++] =
            static_cast<std::uint32_t>(yIndex[static_cast<std::size_t>(p.y)]);
    // Swapping with an empty vector gives the memory back, which clear() would not, before the
    // matrix is built.
    std::vector<int>().swap(index);
    std::vector<int>().swap(yIndex);
    std::vector<std::uint32_t>().swap(next);
    checkStopNow(stop);
    grid.yByX = buildWaveletMatrix(yIndexes, static_cast<std::uint32_t>(grid.ys.size()), stop);
    return grid;
}

// Counts the distinct coordinates itself, without building the grid, then makes the same choice of
// layout as the build.
std::uint64_t compressedGridBytes(const PointImage& image, bool withStrips) {
    std::vector<char> seenX(static_cast<std::size_t>(image.extentX), 0),
        seenY(static_cast<std::size_t>(image.extentY), 0);
    std::uint64_t nx = 0, ny = 0;
    for (const FeaturePoint& p : image.points) {
        nx += seenX[static_cast<std::size_t>(p.x)] ? 0 : 1;
        ny += seenY[static_cast<std::size_t>(p.y)] ? 0 : 1;
        seenX[static_cast<std::size_t>(p.x)] = seenY[static_cast<std::size_t>(p.y)] = 1;
    }
    const std::uint64_t n = image.points.size();
    // The coordinates, the indexes of both axes, and the prefix counts; or the x starts and the
    // sequence while the matrix is built. What stays: the coordinates and the counts or the matrix.
    const std::uint64_t extents = static_cast<std::uint64_t>(image.extentX) + static_cast<std::uint64_t>(image.extentY);
    const std::uint64_t common = (nx + ny) * sizeof(int) + extents * sizeof(int);
    std::uint64_t peak = 0, kept = 0;
    if (usesPrefixCells(nx, ny, n)) {
        // With 4-byte ints, 100 points on a 10 x 10 grid in a 100 x 100 image take 880 bytes in
        // common and 484 for the cells: a peak of 1364, of which 564 stay once the 800 bytes of
        // axis indexes are freed.
        peak = common + (nx + 1) * (ny + 1) * sizeof(std::uint32_t);
        kept = peak - extents * sizeof(int);
    } else {
        const std::uint64_t matrix = waveletMatrixBytes(n, static_cast<std::uint32_t>(ny));
        peak = common + (nx + 1 + n + nx) * sizeof(std::uint32_t) + matrix;
        // Two words a point of the matrix's estimate are counted as gone once it is built, as are
        // the sequence and the insertion places.
        kept = (nx + ny) * sizeof(int) + (nx + 1) * sizeof(std::uint32_t) + matrix - 2 * n * sizeof(std::uint32_t);
    }
    // The strip points are built later, beside what stays; the priced bound's lists (at most a word
    // a point and a word a line) take less than the build's temporaries it freed.
    return withStrips ? std::max(peak, kept + stripPointsBytes(n, nx, ny, extents)) : peak;
}

std::uint32_t pointsIn(const CompressedGrid& grid, int i0, int i1, int j0, int j1) {
    if (i0 > i1 || j0 > j1) return 0;
    if (!grid.below.empty()) {
        // The inclusive ranges become half-open: columns 2 to 4 read rows 2 and 5 of the cells.
        // The unsigned sum may wrap on the way, as in 5 - 4 - 4 + 4, and still ends at the right
        // count, 1.
        const std::size_t stride = grid.ys.size() + 1;
        const std::size_t a = static_cast<std::size_t>(i0), b = static_cast<std::size_t>(i1) + 1;
        const std::size_t c = static_cast<std::size_t>(j0), d = static_cast<std::size_t>(j1) + 1;
        return grid.below[b * stride + d] - grid.below[a * stride + d] - grid.below[b * stride + c] +
               grid.below[a * stride + c];
    }
    // The columns i0 to i1 lie side by side in x order, so they form one range of the sequence;
    // the points below j1 + 1 less those below j0 are the ones wanted.
    const std::size_t begin = grid.xStart[static_cast<std::size_t>(i0)],
                      end = grid.xStart[static_cast<std::size_t>(i1) + 1];
    return countBelow(grid.yByX, begin, end, static_cast<std::uint32_t>(j1) + 1) -
           countBelow(grid.yByX, begin, end, static_cast<std::uint32_t>(j0));
}

namespace {

// Stable counting sort of positions by key.
std::vector<std::uint32_t> sortedBy(const std::vector<std::uint32_t>& order, const std::vector<std::uint32_t>& key,
                                    std::size_t keys, std::vector<std::uint32_t>& start) {
    // start is also a result: on return, the positions with key k are out[start[k]] up to, not
    // including, out[start[k + 1]]. The insertion places are a copy so that it stays intact.
    start.assign(keys + 1, 0);
    for (const std::uint32_t i : order) ++start[key[i] + 1];
    for (std::size_t k = 1; k <= keys; ++k) start[k] += start[k - 1];
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1), out(order.size());
    for (const std::uint32_t i : order) out[next[key[i]]++] = i;
    return out;
}

}  // namespace

// binPlace is indexed by each point's bin, so it must cover all bins that occur in the image.
StripPoints buildStripPoints(const PointImage& image, const CompressedGrid& grid, const std::vector<int>& binPlace) {
    const std::size_t n = image.points.size();
    std::vector<std::uint32_t> xi(n), yi(n), bin(n), all(n);
    {
        // Held in a block of their own so that both axis indexes are freed before the sorts
        // allocate.
        const std::vector<int> xIndex = indexOf(grid.xs, image.extentX), yIndex = indexOf(grid.ys, image.extentY);
        for (std::size_t i = 0; i < n; ++i) {
            const FeaturePoint& p = image.points[i];
            xi[i] = static_cast<std::uint32_t>(xIndex[static_cast<std::size_t>(p.x)]);
            yi[i] = static_cast<std::uint32_t>(yIndex[static_cast<std::size_t>(p.y)]);
            bin[i] = static_cast<std::uint32_t>(binPlace[static_cast<std::size_t>(p.bin)]);
            all[i] = static_cast<std::uint32_t>(i);
        }
    }
    StripPoints s;
    std::vector<std::uint32_t> scratch;
    // Sorting by y and then stably by x leaves each column in ascending y; the rows are made the
    // other way round. Points (1, 2), (0, 5), (1, 0) end as (0, 5), (1, 0), (1, 2) with column
    // starts 0, 1, 3. Each order is dropped after its last use to keep the peak low.
    std::vector<std::uint32_t> byY = sortedBy(all, yi, grid.ys.size(), scratch);
    std::vector<std::uint32_t> byX = sortedBy(all, xi, grid.xs.size(), scratch);
    std::vector<std::uint32_t>().swap(all);
    std::vector<std::uint32_t>().swap(scratch);
    const std::vector<std::uint32_t> columns = sortedBy(byY, xi, grid.xs.size(), s.columnStart);
    std::vector<std::uint32_t>().swap(byY);
    const std::vector<std::uint32_t> rows = sortedBy(byX, yi, grid.ys.size(), s.rowStart);
    std::vector<std::uint32_t>().swap(byX);
    s.columns.resize(n);
    s.rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        s.columns[i] = {yi[columns[i]], bin[columns[i]]};
        s.rows[i] = {xi[rows[i]], bin[rows[i]]};
    }
    return s;
}

std::uint64_t stripPointsBytes(std::uint64_t points, std::uint64_t nx, std::uint64_t ny, std::uint64_t extents) {
    // At the build's peak: the points' indexes, bins and order (4 words a point) with the axes'
    // indexes; then the sorts (6 words a point and a sort's counts); then the indexes, bins and two
    // line orders with the lines themselves (9 words a point) and the lines' starts.
    const std::uint64_t word = sizeof(std::uint32_t);
    const std::uint64_t indexes = 4 * points * word + extents * sizeof(int);
    const std::uint64_t sorts = 6 * points * word + (2 * (nx + ny) + 6) * word;
    const std::uint64_t lines = 5 * points * word + 2 * points * sizeof(StripEntry) + (nx + ny + 2) * word;
    // The three stages do not overlap, so the peak is the largest, not the sum. For 100 points, 10
    // x 10 distinct coordinates and extents of 200 they take 2400, 2584 and 3688 bytes.
    return std::max({indexes, sorts, lines});
}

// The three lists must be of equal length, one entry per contributing bin. Only the pointers to
// the rows are copied, so the entries they point to must outlive the terms.
StripTerms stripTerms(const std::vector<const double*>& rows, const std::vector<int>& target,
                      const std::vector<int>& above) {
    StripTerms t;
    t.row = rows;
    t.target = target;
    t.above = above;
    const std::size_t n = rows.size();
    t.stamp.assign(n, 0);
    t.smallest.assign(n, 0);
    t.outsideOf.assign(n, 0);
    t.place.assign(n, 0);
    t.touched.assign(n, 0);
    t.outside.assign(n, 0);
    t.inStrip.assign(n, 0);
    t.corner.assign(n, 0);
    t.share.assign(n, 0.0);
    // Two slots per bin, at 2 place and 2 place + 1. The lists not sized here, stripTouched, flat
    // and lineEnd, start empty.
    t.price.assign(2 * n, 0.0);
    t.vertex.assign(2 * n, 0);
    return t;
}

}  // namespace quadseek
