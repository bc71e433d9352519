#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "input/point_image.h"
#include "scoring/bin_points.h"
#include "scoring/box_set.h"
#include "scoring/scoring.h"

// What a bound reads for one bin of the prefix grids.
struct GridBin {
    std::size_t gridStart;  // the bin's first cell
    int stride;             // cells per grid row: its distinct y values + 1
    int target;             // its truncated target
    const double* row;      // its table row
};

// ESS's counts as one prefix grid per contributing bin over its own distinct x and y values, and
// the ranks of every image coordinate stored bins side by side (docs/design.md, "Prefix grids").
// RankY uint8_t: no bin has more than 255 distinct values on an axis, and the x ranks are stored
// already multiplied by the bin's stride (at most 255 * 256) in 16 bits; else int32_t ranks.
// Cell uint16_t: no bin has more than 65535 points; else int32_t.
template <class RankY, class Cell>
struct PrefixGrids {
    using RankX = std::conditional_t<sizeof(RankY) == 1, std::uint16_t, std::int32_t>;
    std::vector<GridBin> bins;  // the contributing bins, in bin order
    std::vector<int> withoutSmallest;
    std::vector<RankX> rankX;  // row x (0..extentX): per bin, its distinct x values below x
    std::vector<RankY> rankY;
    std::vector<Cell> cells;  // cell (i, j) of a bin: its points with x rank < i and y rank < j
};

inline constexpr int narrowRankLimit = 255;
inline constexpr int narrowCellLimit = 65535;

// Distinct x and y values of each contributing bin's points.
struct GridShape {
    std::vector<int> nx, ny;
    int widest = 0;      // the most distinct values of one bin on one axis
    int mostPoints = 0;  // the most points of one bin
};
GridShape gridShape(const PointImage& image, const BinPoints& points);

// Bytes of the cells and the ranks alone, for the choice between layouts.
std::uint64_t prefixGridTableBytes(const PointImage& image, const GridShape& shape);

// Bytes the build allocates at its peak, the grouped points included.
std::uint64_t prefixGridBytes(const PointImage& image, const BinFacts& facts, const GridShape& shape);

template <class RankY, class Cell>
PrefixGrids<RankY, Cell> buildPrefixGrids(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                                          const GridShape& shape);

// Takes the points of `points` inside box out of the grids (alive: which are still in): each bin
// that lost a point recounts its grid.
template <class RankY, class Cell>
void removePoints(PrefixGrids<RankY, Cell>& grids, const BinPoints& points, std::vector<char>& alive,
                  const ImageBox& box);

// The bound of one set, and of both children of a split (the same values, in one pass).
template <class RankY, class Cell>
double boxSetBound(const PrefixGrids<RankY, Cell>& grids, const BoxSet& set);
template <class RankY, class Cell>
void boxSetBounds(const PrefixGrids<RankY, Cell>& grids, BoxSet& lower, BoxSet& upper);

// The same under another bound rule (CompressedRule).
template <class RankY, class Cell, class Rule>
double boxSetBound(const PrefixGrids<RankY, Cell>& grids, const BoxSet& set, const Rule& rule);
template <class RankY, class Cell, class Rule>
void boxSetBounds(const PrefixGrids<RankY, Cell>& grids, BoxSet& lower, BoxSet& upper, const Rule& rule);
