#include "scoring/bin_grids.h"

#include <algorithm>
#include <type_traits>

void buildBinGrids(BinGrids& grids, const PointImage& image, const Scoring& scoring) {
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
    grids.bins.resize(active.size());
    const std::size_t rowsX = static_cast<std::size_t>(image.extentX) + 1, rowsY = static_cast<std::size_t>(image.extentY) + 1;
    grids.rankX.assign(rowsX * active.size(), 0);
    grids.rankY.assign(rowsY * active.size(), 0);

    // Distinct coordinates per bin; ranks written into column k of the rank tables.
    std::vector<int> distinct;
    auto rankColumn = [&](const int* v, int count, std::vector<std::int32_t>& ranks, std::size_t rows, int k) {
        distinct.assign(v, v + count);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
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
        g.target = truncatedTarget(scoring.targets[b]);
        g.row = scoring.table.values.data() + scoring.table.rowStart[b];
        totalCells += static_cast<std::size_t>(nxOf[static_cast<std::size_t>(k)] + 1) * static_cast<std::size_t>(g.stride);
    }

    // Cell (i, j) of a bin's grid counts its points with x rank < i and y rank < j.
    grids.narrowCells = true;
    for (int b : active) grids.narrowCells = grids.narrowCells && first[static_cast<std::size_t>(b) + 1] - first[static_cast<std::size_t>(b)] <= narrowGridCountLimit;
    auto fillCells = [&](auto& cells) {
        using Cell = typename std::remove_reference_t<decltype(cells)>::value_type;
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

    grids.withoutSmallest.clear();
    for (int k = 0; k < n; ++k) {
        const GridBin& g = grids.bins[static_cast<std::size_t>(k)];
        if (g.target > 0 || !(g.row[0] == 0.0)) grids.withoutSmallest.push_back(k);
    }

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
