/*
 * Keeps, for each contributing bin, a 2D prefix-count grid over that bin's own distinct
 * coordinates, so a box's count takes four cell reads. buildPrefixGrids puts all grids in one
 * cells array and fills rank tables that map image coordinates to grid rows and columns;
 * GridCounter hands both to the bound loops. A one-byte RankY also means that rankX holds ranks
 * already multiplied by the stride, a convention the build, fillCells and GridCounter must share.
 * removePoints recounts cells but leaves ranks and grid sizes alone.
 */
#include "scoring/prefix_grids.h"

#include <algorithm>

#include "common/check.h"
#include "scoring/box_set_bound.h"
#include "scoring/compressed_grid.h"
#include "scoring/huge_pages.h"

// widest is the largest number of distinct coordinates on either axis of any bin and limits the
// ranks; mostPoints limits the prefix counts. Together they decide which template widths can be
// used.
GridShape gridShape(const PointImage& image, const BinPoints& points) {
    GridShape shape;
    shape.nx = distinctPerBin(points, points.xs, image.extentX);
    shape.ny = distinctPerBin(points, points.ys, image.extentY);
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        shape.widest = std::max({shape.widest, shape.nx[k], shape.ny[k]});
        shape.mostPoints = std::max(shape.mostPoints, points.count(k));
    }
    return shape;
}

namespace {

std::uint64_t cellCount(const GridShape& shape) {
    std::uint64_t cells = 0;
    // Each axis has one extra line for the zero edge: 3 distinct x and 2 distinct y take 4 * 3 =
    // 12 cells.
    for (std::size_t k = 0; k < shape.nx.size(); ++k)
        cells += (static_cast<std::uint64_t>(shape.nx[k]) + 1) * (static_cast<std::uint64_t>(shape.ny[k]) + 1);
    return cells;
}

}  // namespace

std::uint64_t prefixGridTableBytes(const PointImage& image, const GridShape& shape) {
    const std::uint64_t x = static_cast<std::uint64_t>(image.extentX) + 1, y = static_cast<std::uint64_t>(image.extentY) + 1;
    // Narrow ranks take 2 bytes for x, which holds rank times stride, and 1 for y; wide ones take
    // 4 each. The tables have extent + 1 rows because a box's end is looked up one past its last
    // coordinate.
    const std::uint64_t rankBytes = shape.widest <= narrowRankLimit ? x * 2 + y : (x + y) * 4;
    return cellCount(shape) * (shape.mostPoints <= narrowCellLimit ? 2 : 4) + rankBytes * shape.nx.size();
}

std::uint64_t prefixGridBytes(const PointImage& image, const BinFacts& facts, const GridShape& shape) {
    const std::uint64_t n = shape.nx.size();
    const std::uint64_t records = n * (sizeof(GridBin) + 3 * sizeof(int));  // bins, shape, bins without smallest
    // One scratch vector serves all bins in turn, so just the fullest bin counts.
    const std::uint64_t sortScratch = static_cast<std::uint64_t>(shape.mostPoints) * sizeof(int);
    return prefixGridTableBytes(image, shape) + records + sortScratch + binPointsBytes(image, facts);
}

namespace {

// Column k of a rank table: for every coordinate c, the distinct values of v[0 .. count) below c, times scale.
template <class Rank>
void fillRankColumn(const int* v, int count, std::vector<int>& distinct, std::vector<Rank>& ranks, std::size_t n,
                    std::size_t k, int scale) {
    distinct.assign(v, v + count);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const std::size_t rows = ranks.size() / n;
    int r = 0;
    std::size_t d = 0;
    // d and r only move forward as c grows, so the column takes a single merge pass. Distinct
    // values {2, 5} give 0 for c up to 2, 1 for 3 to 5 and 2 from 6 on; a scale of 3 turns these
    // into 0, 3 and 6.
    for (std::size_t c = 0; c < rows; ++c) {
        while (d < distinct.size() && static_cast<std::size_t>(distinct[d]) < c) ++d, ++r;
        // Rows are coordinates and columns are bins, so one coordinate's ranks for all bins lie
        // side by side.
        ranks[c * n + k] = static_cast<Rank>(r * scale);
    }
}

// Counts bin k's points (those alive, when alive is given) in its grid, then turns the counts into
// prefix counts. Every prefix count is at most the bin's points, so it fits the cell.
template <class RankY, class Cell>
std::size_t cellsOf(const PrefixGrids<RankY, Cell>& grids, std::size_t k) {
    // Grids lie back to back in bin order, so a bin ends where the next starts, and the last one
    // at the end of cells. The cells array must therefore have its full size before this is
    // called.
    const std::size_t end = k + 1 < grids.bins.size() ? grids.bins[k + 1].gridStart : grids.cells.size();
    return end - grids.bins[k].gridStart;
}

// Adds to what the cells hold, so the bin's cells must be zero on entry; the build's assign and
// removePoints' fill_n see to that.
template <class RankY, class Cell>
void fillCells(PrefixGrids<RankY, Cell>& grids, const BinPoints& points, std::size_t k, const std::vector<char>* alive) {
    constexpr bool scaled = sizeof(RankY) == 1;
    const std::size_t n = grids.bins.size();
    const GridBin& g = grids.bins[k];
    Cell* cell = grids.cells.data() + g.gridStart;
    const std::size_t stride = static_cast<std::size_t>(g.stride);
    const std::size_t rows = cellsOf(grids, k) / stride;
    for (int p = points.first[k]; p < points.first[k + 1]; ++p) {
        if (alive && !(*alive)[static_cast<std::size_t>(p)]) continue;
        // Rank row c + 1 counts the distinct values up to and including c, so a point lands in row
        // and column 1 or higher and the zero edge stays empty. With distinct values {2, 5}, a
        // point at 5 reads row 6 and gets rank 2.
        const std::size_t x = static_cast<std::size_t>(points.xs[static_cast<std::size_t>(p)]) + 1;
        const std::size_t y = static_cast<std::size_t>(points.ys[static_cast<std::size_t>(p)]) + 1;
        const std::size_t i = static_cast<std::size_t>(grids.rankX[x * n + k]) * (scaled ? 1 : stride);
        ++cell[i + static_cast<std::size_t>(grids.rankY[y * n + k])];
    }
    // In place and ascending, so the neighbours above and to the left are already summed when a
    // cell reads them.
    for (std::size_t i = 1; i < rows; ++i)
        for (std::size_t j = 1; j < stride; ++j)
            cell[i * stride + j] = static_cast<Cell>(cell[i * stride + j] + cell[(i - 1) * stride + j] +
                                                     cell[i * stride + j - 1] - cell[(i - 1) * stride + j - 1]);
}

}  // namespace

template <class RankY, class Cell>
PrefixGrids<RankY, Cell> buildPrefixGrids(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                                          const GridShape& shape) {
    constexpr bool scaled = sizeof(RankY) == 1;
    // The narrow types can hold their values only within these limits, so shape has to be measured
    // from the same points; buildEssLayout picks the types by the same two limits.
    QUADSEEK_ASSERT(!scaled || shape.widest <= narrowRankLimit);
    QUADSEEK_ASSERT(sizeof(Cell) == 4 || shape.mostPoints <= narrowCellLimit);
    PrefixGrids<RankY, Cell> grids;
    const std::size_t n = points.numBins();
    grids.bins.resize(n);
    std::size_t totalCells = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // b is the bin's number in the image, k its position among the contributing bins; the
        // grids, ranks and points are all indexed by k.
        const int b = scoring.bins.contributing[k];
        GridBin& g = grids.bins[k];
        // The running total is this bin's start: after a first bin with 3 distinct x and 2
        // distinct y, stride 3, the next grid starts at cell 12.
        g = {totalCells, shape.ny[k] + 1, scoring.bins.target[static_cast<std::size_t>(b)], tableRow(scoring.table, b)};
        totalCells += (static_cast<std::size_t>(shape.nx[k]) + 1) * static_cast<std::size_t>(g.stride);
    }
    grids.withoutSmallest = binsWithoutSmallest(scoring);

    grids.rankX.assign((static_cast<std::size_t>(image.extentX) + 1) * n, 0);
    grids.rankY.assign((static_cast<std::size_t>(image.extentY) + 1) * n, 0);
    std::vector<int> distinct;
    distinct.reserve(static_cast<std::size_t>(shape.mostPoints));
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t first = static_cast<std::size_t>(points.first[k]);
        fillRankColumn(points.xs.data() + first, points.count(k), distinct, grids.rankX, n, k,
                       scaled ? grids.bins[k].stride : 1);
        fillRankColumn(points.ys.data() + first, points.count(k), distinct, grids.rankY, n, k, 1);
    }
    // reserve allocates without writing the elements, so the huge page advice comes before assign
    // first touches the memory. assign then stays within that capacity, which keeps the advised
    // address in use.
    grids.cells.reserve(totalCells);
    adviseHugePages(grids.cells.data(), totalCells * sizeof(Cell));
    grids.cells.assign(totalCells, 0);
    for (std::size_t k = 0; k < n; ++k) fillCells(grids, points, k, nullptr);
    return grids;
}

// Clears alive for the box's points and recounts just the bins that lost one. alive runs parallel
// to points.xs and carries over between calls, so removals add up. Ranks still cover the removed
// coordinates, which merely leaves grid lines that repeat their neighbour's counts.
template <class RankY, class Cell>
void removePoints(PrefixGrids<RankY, Cell>& grids, const BinPoints& points, std::vector<char>& alive,
                  const ImageBox& box) {
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        bool lost = false;
        for (int p = points.first[k]; p < points.first[k + 1]; ++p) {
            const std::size_t at = static_cast<std::size_t>(p);
            if (alive[at] && holds(box, points.xs[at], points.ys[at])) alive[at] = 0, lost = true;
        }
        if (!lost) continue;
        std::fill_n(grids.cells.data() + grids.bins[k].gridStart, cellsOf(grids, k), Cell{0});
        fillCells(grids, points, k, &alive);
    }
}

namespace {

// Counts through the rank tables: a bin's corner values are the cell offsets of the box's corners.
template <class RankY, class Cell>
struct GridCounter {
    using Layout = PrefixGrids<RankY, Cell>;
    using RankX = typename Layout::RankX;
    using Value = std::size_t;
    struct Box {
        const RankX *xa, *xb;
        const RankY *ya, *yb;
    };
    const Layout& layout;

    // A rank counts the values below its row, so the start rows give what lies before the box and
    // the end rows, taken at + 1, what lies up to its last coordinate. For values {2, 5} and a box
    // from 3 to 5 the ranks are 1 and 2, which leaves just the 5. The pointers refer into the
    // layout's tables.
    Box box(int xStart, int yStart, int xEnd, int yEnd) const {
        const std::size_t n = layout.bins.size();
        return {layout.rankX.data() + static_cast<std::size_t>(xStart) * n,
                layout.rankX.data() + (static_cast<std::size_t>(xEnd) + 1) * n,
                layout.rankY.data() + static_cast<std::size_t>(yStart) * n,
                layout.rankY.data() + (static_cast<std::size_t>(yEnd) + 1) * n};
    }
    // x corners come out as cell offsets whichever way rankX is stored, multiplied by the stride
    // here if the table holds plain ranks. y corners are columns, so count can simply add the two.
    template <BoxCorner corner>
    static Value at(const Box& r, int k, const GridBin& g) {
        if constexpr (corner == BoxCorner::yStart || corner == BoxCorner::yEnd)
            return static_cast<Value>((corner == BoxCorner::yStart ? r.ya : r.yb)[k]);
        const RankX* row = corner == BoxCorner::xStart ? r.xa : r.xb;
        if constexpr (sizeof(RankY) == 1) return static_cast<Value>(row[k]);
        else return static_cast<Value>(row[k]) * static_cast<Value>(g.stride);
    }
    [[gnu::always_inline]] int count(const GridBin& g, Value xa, Value xb, Value ya, Value yb) const {
        const Cell* cell = layout.cells.data() + g.gridStart;
        // With xa 3, xb 6, ya 1 and yb 2 this reads cells 8, 5, 7 and 4. 16-bit cells are promoted
        // to int first, so a partial difference below zero does not wrap.
        return cell[xb + yb] - cell[xa + yb] - cell[xb + ya] + cell[xa + ya];
    }
    template <class F>
    [[gnu::always_inline]] void forBin(const GridBin&, const F& f) const {
        // All bins share one cell type, so the counter passes itself and no choice per bin is
        // needed.
        f(*this);
    }
};

}  // namespace

template <class RankY, class Cell, class Rule>
double boxSetBound(const PrefixGrids<RankY, Cell>& grids, const BoxSet& set, const Rule& rule) {
    if (holdsNoBox(set)) return worstScore;
    return boundloop::boundOf(set, GridCounter<RankY, Cell>{grids}, rule);
}

// Writes each result into the set's own bound field. The joint pass runs only when both sets hold
// a box; otherwise each is bounded alone and an empty one gets worstScore.
template <class RankY, class Cell, class Rule>
void boxSetBounds(const PrefixGrids<RankY, Cell>& grids, BoxSet& lower, BoxSet& upper, const Rule& rule) {
    if (holdsNoBox(lower) || holdsNoBox(upper)) {
        lower.bound = boxSetBound(grids, lower, rule);
        upper.bound = boxSetBound(grids, upper, rule);
        return;
    }
    boundloop::boundsOf(lower, upper, GridCounter<RankY, Cell>{grids}, lower.bound, upper.bound, rule);
}

template <class RankY, class Cell>
double boxSetBound(const PrefixGrids<RankY, Cell>& grids, const BoxSet& set) {
    return boxSetBound(grids, set, boundloop::EssRule{});
}

template <class RankY, class Cell>
void boxSetBounds(const PrefixGrids<RankY, Cell>& grids, BoxSet& lower, BoxSet& upper) {
    boxSetBounds(grids, lower, upper, boundloop::EssRule{});
}

// The templates are defined in this source file, so other files can link only to the instances
// listed here. A new rule type needs its own lines in the macro.
#define QUADSEEK_PREFIX_GRIDS(RankY, Cell)                                                                    \
    template PrefixGrids<RankY, Cell> buildPrefixGrids(const PointImage&, const Scoring&, const BinPoints&,  \
                                                       const GridShape&);                                     \
    template double boxSetBound(const PrefixGrids<RankY, Cell>&, const BoxSet&);                              \
    template void boxSetBounds(const PrefixGrids<RankY, Cell>&, BoxSet&, BoxSet&);                            \
    template void removePoints(PrefixGrids<RankY, Cell>&, const BinPoints&, std::vector<char>&, const ImageBox&); \
    template double boxSetBound(const PrefixGrids<RankY, Cell>&, const BoxSet&, const CompressedRule<false>&);    \
    template double boxSetBound(const PrefixGrids<RankY, Cell>&, const BoxSet&, const CompressedRule<true>&);     \
    template void boxSetBounds(const PrefixGrids<RankY, Cell>&, BoxSet&, BoxSet&, const CompressedRule<false>&);  \
    template void boxSetBounds(const PrefixGrids<RankY, Cell>&, BoxSet&, BoxSet&, const CompressedRule<true>&);
// One line for each PrefixGrids type in EssLayout; a new width pair there needs one here too.
QUADSEEK_PREFIX_GRIDS(std::uint8_t, std::uint16_t)
QUADSEEK_PREFIX_GRIDS(std::uint8_t, std::int32_t)
QUADSEEK_PREFIX_GRIDS(std::int32_t, std::uint16_t)
QUADSEEK_PREFIX_GRIDS(std::int32_t, std::int32_t)
