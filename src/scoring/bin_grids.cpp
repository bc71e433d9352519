#include "scoring/bin_grids.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace {

// The active bins' points, grouped by bin in bin order.
struct BinPoints {
    const std::vector<int>& active;
    const std::vector<int>& first;  // bin b's points are xs/ys[first[b] .. first[b + 1])
    const std::vector<int>& xs;
    const std::vector<int>& ys;
    int count(int b) const { return first[static_cast<std::size_t>(b) + 1] - first[static_cast<std::size_t>(b)]; }
};

// Large grids and mask tables are read at scattered places: huge pages spare most of the address
// translations.
// Only advice: without it (or where the system ignores it) the same cells are read.
void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    if (bytes < 2 * huge) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Leaves the sorted distinct values of v[0 .. count) in `distinct` and returns how many there are.
int sortedDistinct(const int* v, int count, std::vector<int>& distinct) {
    distinct.assign(v, v + count);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return static_cast<int>(distinct.size());
}

// Distinct values per bin along one coordinate, without sorting: a value is new to bin k when the
// last bin that met it was another.
std::vector<int> distinctPerBin(const std::vector<int>& coords, const BinPoints& points, int extent) {
    std::vector<int> lastBin(static_cast<std::size_t>(extent) + 1, -1), distinct(points.active.size(), 0);
    for (std::size_t k = 0; k < points.active.size(); ++k) {
        const std::size_t b = static_cast<std::size_t>(points.active[k]);
        for (int p = points.first[b]; p < points.first[b + 1]; ++p) {
            int& last = lastBin[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])];
            if (last != static_cast<int>(k)) last = static_cast<int>(k), ++distinct[k];
        }
    }
    return distinct;
}

// Bytes of the prefix grids' cells and rank tables (the narrow forms where they apply).
std::size_t gridLayoutBytes(const PointImage& image, const BinPoints& points) {
    const std::vector<int> nx = distinctPerBin(points.xs, points, image.extentX);
    const std::vector<int> ny = distinctPerBin(points.ys, points, image.extentY);
    std::size_t cells = 0;
    int widest = 0, most = 0;
    for (std::size_t k = 0; k < points.active.size(); ++k) {
        cells += static_cast<std::size_t>(nx[k] + 1) * static_cast<std::size_t>(ny[k] + 1);
        widest = std::max({widest, nx[k], ny[k]});
        most = std::max(most, points.count(points.active[k]));
    }
    const std::size_t n = points.active.size();
    const std::size_t rankBytes = widest <= 255 ? (static_cast<std::size_t>(image.extentX) + 1) * 2 + static_cast<std::size_t>(image.extentY) + 1
                                                : (static_cast<std::size_t>(image.extentX) + static_cast<std::size_t>(image.extentY) + 2) * 4;
    return cells * (most <= narrowGridCountLimit ? 2 : 4) + rankBytes * n;
}

// Row of every coordinate c (0..extent): how many distinct point coordinates lie below c.
std::vector<std::int32_t> rowsBelow(const std::vector<int>& coords, int extent) {
    std::vector<std::int32_t> rowOf(static_cast<std::size_t>(extent) + 1, 0);
    for (int c : coords) rowOf[static_cast<std::size_t>(c) + 1] = 1;
    for (std::size_t c = 1; c < rowOf.size(); ++c) rowOf[c] += rowOf[c - 1];
    return rowOf;
}

int mostPoints(const BinPoints& points) {
    int most = 0;
    for (int b : points.active) most = std::max(most, points.count(b));
    return most;
}

// Bytes per row of the masks: a word (or less) per bin, and with two words the high rows' word per
// bin of more than 64 points.
struct MaskRowBytes {
    std::size_t low = 0, high = 0;
};

MaskRowBytes maskRowBytes(const BinPoints& points, int width) {
    MaskRowBytes bytes;
    bytes.low = points.active.size() * static_cast<std::size_t>(width == 16 ? 8 : width);
    if (width == 16)
        for (int b : points.active) bytes.high += points.count(b) > 64 ? 8 : 0;
    return bytes;
}

// Bytes of the point masks given the rows of every coordinate, 0 when some bin has too many points
// for them.
std::size_t maskLayoutBytes(const PointImage& image, const BinPoints& points, const std::vector<std::int32_t>& rowX,
                            const std::vector<std::int32_t>& rowY) {
    const int width = maskBytesFor(mostPoints(points));
    if (width == 0) return 0;
    const std::size_t rows = static_cast<std::size_t>(rowX.back()) + static_cast<std::size_t>(rowY.back()) + 2;
    const MaskRowBytes row = maskRowBytes(points, width);
    return rows * (row.low + row.high) +
           (static_cast<std::size_t>(image.extentX) + static_cast<std::size_t>(image.extentY) + 2) * sizeof(std::int32_t);
}

// One axis of the point masks: per row (rowOf gives every coordinate's) and bin the set of the bin's
// points whose coordinate lies below the row's distinct value (points past 64 in the high rows).
void buildMaskAxis(const std::vector<int>& coords, const BinPoints& points, const BinGrids& grids,
                   const std::vector<std::int32_t>& rowOf, std::vector<unsigned char>& masks,
                   std::vector<unsigned char>& high) {
    const std::size_t n = points.active.size(), rowBytes = grids.maskRowBytes, highBytes = grids.maskHighRowBytes;
    const std::size_t word = static_cast<std::size_t>(grids.maskBytes == 16 ? 8 : grids.maskBytes);
    const std::size_t rows = static_cast<std::size_t>(rowOf.back()) + 1;
    for (auto [table, bytes] : {std::pair{&masks, rowBytes}, std::pair{&high, highBytes}}) {
        table->reserve(rows * bytes);
        adviseHugePages(table->data(), rows * bytes);
        table->assign(rows * bytes, 0);
    }
    // A point enters the mask one row past its value's rank; every later row holds it too.
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t b = static_cast<std::size_t>(points.active[k]);
        for (int p = points.first[b], i = 0; p < points.first[b + 1]; ++p, ++i) {
            const std::size_t r = static_cast<std::size_t>(rowOf[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])]) + 1;
            const unsigned char bit = static_cast<unsigned char>(1u << (i % 8));
            if (i < 64) masks[r * rowBytes + k * word + static_cast<std::size_t>(i / 8)] |= bit;
            else high[r * highBytes + grids.bins[k].gridStart * 8 + static_cast<std::size_t>((i - 64) / 8)] |= bit;
        }
    }
    for (auto [table, bytes] : {std::pair{&masks, rowBytes}, std::pair{&high, highBytes}})
        for (std::size_t r = 1; r < rows; ++r) {
            unsigned char* __restrict row = table->data() + r * bytes;
            const unsigned char* __restrict above = row - bytes;
            for (std::size_t j = 0; j < bytes; ++j) row[j] |= above[j];
        }
}

// rowX and rowY (rowsBelow of the points' x and y) become the grids' maskRowX and maskRowY.
void buildPointMasks(BinGrids& grids, const BinPoints& points, std::vector<std::int32_t>& rowX,
                     std::vector<std::int32_t>& rowY) {
    grids.maskBytes = maskBytesFor(mostPoints(points));
    std::size_t wide = 0;
    for (std::size_t k = 0; k < points.active.size(); ++k) {
        GridBin& g = grids.bins[k];
        const bool two = grids.maskBytes == 16 && points.count(points.active[k]) > 64;
        g.gridStart = two ? wide++ : 0;
        g.stride = grids.maskBytes == 16 && !two ? 8 : grids.maskBytes;
    }
    const MaskRowBytes row = maskRowBytes(points, grids.maskBytes);
    grids.maskRowBytes = row.low;
    grids.maskHighRowBytes = row.high;
#if defined(__x86_64__) || defined(__i386__)
    grids.popcount = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("bmi");
#endif
    grids.maskRowX.swap(rowX);
    grids.maskRowY.swap(rowY);
    buildMaskAxis(points.xs, points, grids, grids.maskRowX, grids.maskX, grids.maskHighX);
    buildMaskAxis(points.ys, points, grids, grids.maskRowY, grids.maskY, grids.maskHighY);
}

void buildPrefixGrids(BinGrids& grids, const PointImage& image, const BinPoints& points);

}  // namespace

int maskBytesFor(int points) {
    for (int bytes : {1, 2, 4, 8, 16})
        if (points <= 8 * bytes) return bytes;
    return 0;
}

void buildBinGrids(BinGrids& grids, const PointImage& image, const Scoring& scoring, GridLayout layout) {
    grids = BinGrids{};
    grids.extentX = image.extentX;
    grids.extentY = image.extentY;
    const std::size_t numBins = static_cast<std::size_t>(image.numBins);

    // Points grouped by bin, in bin order.
    std::vector<int> first(numBins + 1, 0);
    for (const FeaturePoint& p : image.points) ++first[static_cast<std::size_t>(p.bin) + 1];
    for (std::size_t b = 0; b < numBins; ++b) first[b + 1] += first[b];
    std::vector<int> xs(image.points.size()), ys(image.points.size());
    {
        std::vector<int> next(first.begin(), first.end() - 1);
        for (const FeaturePoint& p : image.points) {
            const int at = next[static_cast<std::size_t>(p.bin)]++;
            xs[static_cast<std::size_t>(at)] = p.x;
            ys[static_cast<std::size_t>(at)] = p.y;
        }
    }

    const std::vector<int> active = contributingBins(image, scoring.table);
    const int n = static_cast<int>(active.size());
    grids.numActive = n;
    grids.bins.assign(active.size(), GridBin{});
    for (int k = 0; k < n; ++k) {
        const std::size_t b = static_cast<std::size_t>(active[static_cast<std::size_t>(k)]);
        GridBin& g = grids.bins[static_cast<std::size_t>(k)];
        g.target = truncatedTarget(scoring.targets[b]);
        g.row = scoring.table.values.data() + scoring.table.rowStart[b];
    }
    grids.withoutSmallest.clear();
    for (int k = 0; k < n; ++k) {
        const GridBin& g = grids.bins[static_cast<std::size_t>(k)];
        if (g.target > 0 || !(g.row[0] == 0.0)) grids.withoutSmallest.push_back(k);
    }
    const BinPoints points{active, first, xs, ys};
    if (layout != GridLayout::prefixGrids) {
        // Every bin with a point is active, so xs and ys hold exactly the active bins' points.
        std::vector<std::int32_t> rowX = rowsBelow(xs, image.extentX), rowY = rowsBelow(ys, image.extentY);
        const std::size_t masks = maskLayoutBytes(image, points, rowX, rowY);
        if (masks > 0 && (layout == GridLayout::pointMasks ||
                          masks / maskMemoryFactor <= gridLayoutBytes(image, points)))
            return buildPointMasks(grids, points, rowX, rowY);
    }
    buildPrefixGrids(grids, image, points);
}

namespace {

void buildPrefixGrids(BinGrids& grids, const PointImage& image, const BinPoints& points) {
    const std::vector<int>& active = points.active;
    const std::vector<int>& first = points.first;
    const std::vector<int>& xs = points.xs;
    const std::vector<int>& ys = points.ys;
    const int n = grids.numActive;
    const std::size_t rowsX = static_cast<std::size_t>(image.extentX) + 1, rowsY = static_cast<std::size_t>(image.extentY) + 1;
    grids.rankX.assign(rowsX * active.size(), 0);
    grids.rankY.assign(rowsY * active.size(), 0);

    // Distinct coordinates per bin; ranks written into column k of the rank tables.
    std::vector<int> distinct;
    auto rankColumn = [&](const int* v, int count, std::vector<std::int32_t>& ranks, std::size_t rows, int k) {
        sortedDistinct(v, count, distinct);
        std::int32_t r = 0;
        std::size_t d = 0;
        for (std::size_t c = 0; c < rows; ++c) {
            // ranks[c] counts the distinct values < c
            while (d < distinct.size() && static_cast<std::size_t>(distinct[d]) < c) ++d, ++r;
            ranks[c * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)] = r;
        }
        return static_cast<int>(distinct.size());
    };

    std::size_t totalCells = 0;
    std::vector<int> nxOf(active.size()), nyOf(active.size());
    for (int k = 0; k < n; ++k) {
        const std::size_t b = static_cast<std::size_t>(active[static_cast<std::size_t>(k)]);
        const int count = first[b + 1] - first[b];
        nxOf[static_cast<std::size_t>(k)] = rankColumn(xs.data() + first[b], count, grids.rankX, rowsX, k);
        nyOf[static_cast<std::size_t>(k)] = rankColumn(ys.data() + first[b], count, grids.rankY, rowsY, k);
        GridBin& g = grids.bins[static_cast<std::size_t>(k)];
        g.gridStart = totalCells;
        g.stride = nyOf[static_cast<std::size_t>(k)] + 1;
        totalCells += static_cast<std::size_t>(nxOf[static_cast<std::size_t>(k)] + 1) * static_cast<std::size_t>(g.stride);
    }

    // Cell (i, j) of a bin's grid counts its points with x rank < i and y rank < j.
    grids.narrowCells = true;
    for (int b : active) grids.narrowCells = grids.narrowCells && first[static_cast<std::size_t>(b) + 1] - first[static_cast<std::size_t>(b)] <= narrowGridCountLimit;
    auto fillCells = [&](auto& cells) {
        using Cell = typename std::remove_reference_t<decltype(cells)>::value_type;
        cells.reserve(totalCells);
        adviseHugePages(cells.data(), totalCells * sizeof(Cell));
        cells.assign(totalCells, 0);
        for (int k = 0; k < n; ++k) {
            const std::size_t b = static_cast<std::size_t>(active[static_cast<std::size_t>(k)]);
            const GridBin& g = grids.bins[static_cast<std::size_t>(k)];
            Cell* cell = cells.data() + g.gridStart;
            const std::size_t stride = static_cast<std::size_t>(g.stride);
            for (int p = first[b]; p < first[b + 1]; ++p) {
                const std::size_t i = static_cast<std::size_t>(rankRow(grids.rankX, n, xs[static_cast<std::size_t>(p)] + 1)[k]);
                const std::size_t j = static_cast<std::size_t>(rankRow(grids.rankY, n, ys[static_cast<std::size_t>(p)] + 1)[k]);
                ++cell[i * stride + j];
            }
            // Every prefix count is at most the bin's points, so it fits the cell.
            const std::size_t rows = static_cast<std::size_t>(nxOf[static_cast<std::size_t>(k)]) + 1;
            for (std::size_t i = 1; i < rows; ++i)
                for (std::size_t j = 1; j < stride; ++j)
                    cell[i * stride + j] = static_cast<Cell>(cell[i * stride + j] + cell[(i - 1) * stride + j] +
                                                             cell[i * stride + j - 1] - cell[(i - 1) * stride + j - 1]);
        }
    };
    grids.cells.clear();
    grids.cells16.clear();
    if (grids.narrowCells) fillCells(grids.cells16);
    else fillCells(grids.cells);

    int widest = 0;
    for (int k = 0; k < n; ++k)
        widest = std::max({widest, nxOf[static_cast<std::size_t>(k)], nyOf[static_cast<std::size_t>(k)]});
    grids.narrow = widest <= 255;
    if (grids.narrow) {
        grids.rankXStride16.resize(grids.rankX.size());
        for (std::size_t c = 0; c < rowsX; ++c)
            for (std::size_t k = 0; k < active.size(); ++k)
                grids.rankXStride16[c * active.size() + k] =
                    static_cast<std::uint16_t>(grids.rankX[c * active.size() + k] * grids.bins[k].stride);
        std::vector<std::int32_t>().swap(grids.rankX);
        grids.rankY8.assign(grids.rankY.begin(), grids.rankY.end());
        std::vector<std::int32_t>().swap(grids.rankY);
    }
}

}  // namespace
