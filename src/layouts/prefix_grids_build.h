/*
 * Builds one prefix grid per member bin and recounts grids that lose points. A coordinate leads to
 * a row, the row to the bin's rank, and the two ranks to a cell, so buildPrefixGrids sets up bins,
 * rows and ranks before it counts a point. removeMemberPoints changes cells only: rows and ranks
 * stay as built and go on numbering the coordinates of points that are gone. Throughout, j is a
 * member's place in the layout and k its bin's place among the contributing bins.
 */
#pragma once
// The build of the prefix grids and the taking out of points, with their hooks for layout_entries.h.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "layouts/layout_plan.h"
#include "layouts/prefix_grids.h"
#include "support/check.h"
#include "support/huge_pages.h"

namespace quadseek {

namespace gridbuild {

// Column j of a rank table: for every row r, the distinct values of v[0 .. count) below the r-th
// distinct value of the image's points (those whose row is below r), times scale.
template <class Rank>
void fillRankColumn(const int* v, int count, const std::vector<std::int32_t>& rowOf, std::vector<int>& distinct,
                    std::vector<Rank>& ranks, std::size_t m, std::size_t j, int scale) {
    distinct.assign(v, v + count);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // The row count is derived from the table's size, so the table must have its full size before
    // the call.
    const std::size_t rows = ranks.size() / m;
    int r = 0;
    std::size_t d = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        // Rows and values both increase, so d never moves back and one pass fills the column. If
        // the image has the values 2, 5 and 9 and the bin 5 and 9, these have rows 1 and 2, and
        // the column reads 0, 0, 1, 2.
        while (d < distinct.size() && static_cast<std::size_t>(rowOf[static_cast<std::size_t>(distinct[d])]) < row)
            ++d, ++r;
        ranks[row * m + j] = static_cast<Rank>(r * scale);
    }
}

template <class RankY, class Cell>
std::size_t cellsOf(const PrefixGrids<RankY, Cell>& grids, std::size_t j) {
    // Grids lie end to end, so each ends where the next begins and the last at the end of cells,
    // which must already be at full size.
    const std::size_t end = j + 1 < grids.bins.size() ? grids.bins[j + 1].gridStart : grids.cells.size();
    return end - grids.bins[j].gridStart;
}

// Counts member j's points (bin k's; those alive, when alive is given) in its grid, then turns
// the counts into prefix counts. Every prefix count is at most the bin's points, so it fits the cell.
template <class RankY, class Cell>
void fillCells(PrefixGrids<RankY, Cell>& grids, const BinPoints& points, std::size_t j, std::size_t k,
               const std::vector<char>* alive) {
    constexpr bool scaled = sizeof(RankY) == 1;
    const std::size_t m = grids.bins.size();
    const GridBin& g = grids.bins[j];
    Cell* cell = grids.cells.data() + g.gridStart;
    const std::size_t stride = static_cast<std::size_t>(g.stride);
    const std::size_t rows = cellsOf(grids, j) / stride;
    for (int p = points.first[k]; p < points.first[k + 1]; ++p) {
        if (alive && !(*alive)[static_cast<std::size_t>(p)]) continue;
        // Looking up the coordinate plus one gives the row just past the point's own value. The
        // rank read there is at least 1, so the point counts only in cells whose range includes
        // it, and row 0 and column 0 of the grid stay zero.
        const std::size_t x =
            static_cast<std::size_t>(grids.rowX[static_cast<std::size_t>(points.xs[static_cast<std::size_t>(p)]) + 1]);
        const std::size_t y =
            static_cast<std::size_t>(grids.rowY[static_cast<std::size_t>(points.ys[static_cast<std::size_t>(p)]) + 1]);
        // Narrow x ranks already contain the stride, wide ones are multiplied here. With stride 5,
        // ranks 2 and 3 lead to cell 13 either way.
        const std::size_t i = static_cast<std::size_t>(grids.rankX[x * m + j]) * (scaled ? 1 : stride);
        ++cell[i + static_cast<std::size_t>(grids.rankY[y * m + j])];
    }
    // The neighbours above and to the left are already prefix counts when they are read, which
    // this loop order ensures; their shared part is in both and is subtracted once. The sum is
    // formed in int, so it may pass 65535 midway before the result is narrowed to the cell.
    for (std::size_t i = 1; i < rows; ++i)
        for (std::size_t c = 1; c < stride; ++c)
            cell[i * stride + c] = static_cast<Cell>(cell[i * stride + c] + cell[(i - 1) * stride + c] +
                                                     cell[i * stride + c - 1] - cell[(i - 1) * stride + c - 1]);
}

}  // namespace gridbuild

template <class RankY, class Cell>
PrefixGrids<RankY, Cell> buildPrefixGrids(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                                          const GridShape& shape, const GridMembers& members) {
    constexpr bool scaled = sizeof(RankY) == 1;
    // The casts in fillRankColumn and fillCells would silently cut larger values, so the chosen
    // types are checked against the members first.
    QUADSEEK_ASSERT(!scaled || members.widest <= narrowRankLimit);
    QUADSEEK_ASSERT(sizeof(Cell) == 4 || members.mostPoints <= narrowCellLimit);
    PrefixGrids<RankY, Cell> grids;
    const std::size_t m = members.members.size();
    grids.bins.resize(m);
    std::size_t totalCells = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t k = static_cast<std::size_t>(members.members[j]);
        const int b = scoring.bins.contributing[k];
        GridBin& g = grids.bins[j];
        // Each grid starts at the running total. Bins with 3 by 4 and 2 by 2 distinct values take
        // 20 and 9 cells, so they start at 0 and 20, with strides 5 and 3.
        g = {totalCells, shape.ny[k] + 1, scoring.bins.target[static_cast<std::size_t>(b)], tableRow(scoring.table, b)};
        totalCells += static_cast<std::size_t>(gridCells(shape, k));
    }
    // Filled only when the layout holds every contributing bin; for a smaller set it stays empty.
    if (m == points.numBins()) grids.withoutSmallest = binsWithoutSmallest(scoring);

    grids.rowX = rowsBelow(points.xs, image.extentX);
    grids.rowY = rowsBelow(points.ys, image.extentY);
    grids.rankX.assign((static_cast<std::size_t>(shape.distinctX) + 1) * m, 0);
    grids.rankY.assign((static_cast<std::size_t>(shape.distinctY) + 1) * m, 0);
    std::vector<int> distinct;
    distinct.reserve(static_cast<std::size_t>(members.mostPoints));
    for (std::size_t j = 0; j < m; ++j) {
        checkStopNow(scoring.stop);
        const std::size_t k = static_cast<std::size_t>(members.members[j]);
        const std::size_t first = static_cast<std::size_t>(points.first[k]);
        // The x ranks are scaled by the stride, so the bin records have to be complete before this
        // loop.
        gridbuild::fillRankColumn(points.xs.data() + first, points.count(k), grids.rowX, distinct, grids.rankX, m, j,
                                  scaled ? grids.bins[j].stride : 1);
        gridbuild::fillRankColumn(points.ys.data() + first, points.count(k), grids.rowY, distinct, grids.rankY, m, j,
                                  1);
    }
    // Reserving first lets the huge-page advice reach the final memory before assign touches it.
    grids.cells.reserve(totalCells);
    adviseHugePages(grids.cells.data(), totalCells * sizeof(Cell));
    grids.cells.assign(totalCells, 0);
    for (std::size_t j = 0; j < m; ++j) {
        checkStopNow(scoring.stop);
        gridbuild::fillCells(grids, points, j, static_cast<std::size_t>(members.members[j]), nullptr);
    }
    return grids;
}

// members must be the list the grids were built from, since its index j also selects the grid.
// Points of other bins are left untouched in alive, even when they lie inside the box.
template <class RankY, class Cell>
void removeMemberPoints(PrefixGrids<RankY, Cell>& grids, const std::vector<int>& members, const BinPoints& points,
                        std::vector<char>& alive, const ImageBox& box) {
    for (std::size_t j = 0; j < members.size(); ++j) {
        const std::size_t k = static_cast<std::size_t>(members[j]);
        bool lost = false;
        for (int p = points.first[k]; p < points.first[k + 1]; ++p) {
            const std::size_t at = static_cast<std::size_t>(p);
            if (alive[at] && holds(box, points.xs[at], points.ys[at])) alive[at] = 0, lost = true;
        }
        if (!lost) continue;
        // One lost point can change every cell past its ranks, so the whole grid is recounted from
        // the points still alive. fillCells only adds, so the old prefix counts must be zeroed
        // first.
        std::fill_n(grids.cells.data() + grids.bins[j].gridStart, gridbuild::cellsOf(grids, j), Cell{0});
        gridbuild::fillCells(grids, points, j, k, &alive);
    }
}

// The hooks of layout_entries.h: RankY by the widest bin, Cell by the most points.
template <class RankY, class Cell>
bool planPicks(std::type_identity<PrefixGrids<RankY, Cell>>, const EssLayoutPlan& plan) {
    // Both widths must match in both directions: a plan with 200 distinct values at most and 70000
    // points is taken by 8-bit y ranks with 32-bit cells, and by no narrower or wider pair.
    return plan.kind == EssLayoutKind::prefixGrids && (sizeof(RankY) == 1) == (plan.exact.widest <= narrowRankLimit) &&
           (sizeof(Cell) == 2) == (plan.exact.mostPoints <= narrowCellLimit);
}
template <class RankY, class Cell>
PrefixGrids<RankY, Cell> buildFromPlan(std::type_identity<PrefixGrids<RankY, Cell>>, const PointImage& image,
                                       const Scoring& scoring, const BinPoints& points, const EssLayoutPlan& plan) {
    return buildPrefixGrids<RankY, Cell>(image, scoring, points, plan.grids, plan.exact);
}
template <class RankY, class Cell>
std::string layoutName(std::type_identity<PrefixGrids<RankY, Cell>>) {
    return "prefix grids " + std::to_string(8 * sizeof(RankY)) + "/" + std::to_string(8 * sizeof(Cell));
}

}  // namespace quadseek
