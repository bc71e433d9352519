#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/point_image.h"
#include "layouts/bin_points.h"
#include "scoring/box_set.h"
#include "scoring/scoring.h"

namespace quadseek {

// What a bound reads for one bin of the sampled grids.
struct SampledBin {
    std::size_t gridStart;   // its first cell
    std::size_t stripStart;  // its first strip entry, in both strip arrays
    int stride;              // prefix counts per grid row: its points / block size + 1
    int shift;               // log2 of its block size
    int target;              // its truncated target
    const double* row;       // its table row
};

// ESS's counts in memory linear in the points (docs/design.md, "Sampled grids"). A bin's points
// are numbered along x (its x order) and along y; a box holds the points whose x number lies in
// [A, B) and y number in [C, D), A..D read from position tables that hold, for each distinct
// coordinate of the image's points and each bin (bins side by side), the bin's points below it.
// Per bin, a prefix grid sampled every block of s = 2^shift numbers on both axes, and two strips:
// in x order each point's y number, in y order each point's x number. A count is four sampled
// prefix counts plus four partial blocks of a strip, each compared lane by lane with a range.
// Pos: uint16_t when every bin has at most 65535 points, else uint32_t.
template <class Pos>
struct SampledGrids {
    std::vector<SampledBin> bins;  // the bins it holds, in bin order
    std::vector<int> withoutSmallest;
    std::vector<std::int32_t> rowX;  // coordinate c (0..extentX) -> row: the distinct point x values below c
    std::vector<std::int32_t> rowY;
    std::vector<Pos> posX;  // row r, bin k: the bin's points whose x is below the r-th distinct x
    std::vector<Pos> posY;
    std::vector<Pos> cells;  // cell (i, j) of a bin: its points with x number < i s and y number < j s
    std::vector<Pos> yOfX;   // per bin, by x number: the point's y number (a point taken out: the largest Pos)
    std::vector<Pos> xOfY;   // per bin, by y number: the point's x number
    bool avx2 = false;       // the processor has AVX2: the strips are compared 16 or 8 lanes at a time
};

inline constexpr int sampledMinShift = 4;       // blocks of at least 16 numbers: one 32-byte vector of 16-bit lanes
inline constexpr int sampledCellsPerPoint = 4;  // a bin's sampled grid has at most 4 cells per point (+1)
inline constexpr int sampledNarrowLimit = 65535;

// The block size of a bin of this many points: the least 2^shift >= 16 whose grid has at most
// sampledCellsPerPoint * (points + 1) cells.
int sampledShift(int points);

// Cells of the sampled grid of a bin of this many points at this shift.
std::uint64_t sampledCells(int points, int shift);

// The bins a sampled layout holds (places among the contributing bins) and their sizes.
struct SampledShape {
    std::vector<int> members;  // places k among the contributing bins, increasing
    std::vector<int> shift;    // per member
    int distinctX = 0, distinctY = 0;
    int mostPoints = 0;  // the most points of one member
    bool wide() const { return mostPoints > sampledNarrowLimit; }
};
// distinctX, distinctY: of all the points (as GridShape has them).
SampledShape sampledShape(const BinPoints& points, std::vector<int> members, int distinctX, int distinctY);

// Bytes of the sampled layout's tables alone (position tables, cells, strips, bin records).
std::uint64_t sampledGridTableBytes(const PointImage& image, const BinPoints& points, const SampledShape& shape);

// Bytes its build allocates at its peak beyond the tables: its scratch. essLayoutBytes adds the
// grouped points and the plan's shapes.
std::uint64_t sampledGridScratchBytes(const PointImage& image, const SampledShape& shape);

template <class Pos>
SampledGrids<Pos> buildSampledGrids(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                                    const SampledShape& shape);

// Takes the points of `points` inside box out of the grids (alive: which are still in): in each
// member bin that lost a point, those points' strip entries become the largest Pos, which no range
// holds, and its sampled grid is recounted.
template <class Pos>
void removePoints(SampledGrids<Pos>& grids, const BinPoints& points, std::vector<char>& alive, const ImageBox& box);

// The same for the member bins of a layout that holds only some of the contributing bins.
template <class Pos>
void removeMemberPoints(SampledGrids<Pos>& grids, const std::vector<int>& members, const BinPoints& points,
                        std::vector<char>& alive, const ImageBox& box);

// The bound of one set, and of both children of a split (the same values, in one pass).
template <class Pos>
double boxSetBound(const SampledGrids<Pos>& grids, const BoxSet& set);
template <class Pos>
void boxSetBounds(const SampledGrids<Pos>& grids, BoxSet& lower, BoxSet& upper);

// The same under another bound rule (CompressedRule).
template <class Pos, class Rule>
double boxSetBound(const SampledGrids<Pos>& grids, const BoxSet& set, const Rule& rule);
template <class Pos, class Rule>
void boxSetBounds(const SampledGrids<Pos>& grids, BoxSet& lower, BoxSet& upper, const Rule& rule);

}  // namespace quadseek
