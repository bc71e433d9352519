#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "input/point_image.h"
#include "layouts/bin_points.h"
#include "scoring/box_set.h"
#include "scoring/scoring.h"

namespace quadseek {

// What a bound reads for one bin of the prefix grids.
struct GridBin {
    std::size_t gridStart;  // the bin's first cell
    int stride;             // cells per grid row: its distinct y values + 1
    int target;             // its truncated target
    const double* row;      // its table row
};

// ESS's counts as one prefix grid per bin over its own distinct x and y values, and per distinct
// coordinate of the image's points each bin's ranks, bins side by side (docs/design.md, "Prefix grids").
// RankY uint8_t: no bin has more than 255 distinct values on an axis, and the x ranks are stored
// already multiplied by the bin's stride (at most 255 * 256) in 16 bits; else int32_t ranks.
// Cell uint16_t: no bin has more than 65535 points; else int32_t.
template <class RankY, class Cell>
struct PrefixGrids {
    using RankX = std::conditional_t<sizeof(RankY) == 1, std::uint16_t, std::int32_t>;
    std::vector<GridBin> bins;  // the bins it holds, in bin order
    std::vector<int> withoutSmallest;
    std::vector<std::int32_t> rowX;  // coordinate c (0..extentX) -> row: the distinct point x values below c
    std::vector<std::int32_t> rowY;
    std::vector<RankX> rankX;  // row r, bin k: the bin's distinct x values below the r-th distinct x
    std::vector<RankY> rankY;
    std::vector<Cell> cells;  // cell (i, j) of a bin: its points with x rank < i and y rank < j
};

inline constexpr int narrowRankLimit = 255;
inline constexpr int narrowCellLimit = 65535;

// Distinct x and y values of each contributing bin's points, and of all points.
struct GridShape {
    std::vector<int> nx, ny;
    int distinctX = 0, distinctY = 0;
};
GridShape gridShape(const PointImage& image, const BinPoints& points);

// Cells of bin k's grid.
inline std::uint64_t gridCells(const GridShape& shape, std::size_t k) {
    return (static_cast<std::uint64_t>(shape.nx[k]) + 1) * (static_cast<std::uint64_t>(shape.ny[k]) + 1);
}

// The bins a prefix-grid layout holds (places among the contributing bins) and the widths they need.
struct GridMembers {
    std::vector<int> members;  // increasing
    int widest = 0;            // the most distinct values of one member on one axis
    int mostPoints = 0;        // the most points of one member
};
GridMembers gridMembers(const GridShape& shape, const BinPoints& points, std::vector<int> members);

// Bytes of the cells, ranks and bin records alone, for the choice between layouts. narrowBoth:
// the grids are narrow in ranks and cells alike or wide in both (as the mixed grids build them).
std::uint64_t prefixGridTableBytes(const PointImage& image, const GridShape& shape, const GridMembers& members,
                                   bool narrowBoth = false);

// Bytes its build allocates beyond the tables: its scratch. essLayoutBytes adds the grouped points
// and the plan's shapes.
std::uint64_t prefixGridScratchBytes(const GridMembers& members);

// The build, and the taking out of points (prefix_grids_build.h): each member bin that lost a
// point recounts its grid.

}  // namespace quadseek
