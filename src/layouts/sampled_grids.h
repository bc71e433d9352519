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

// Strip entries of a bin: one block past its last full block, so that every block a count reads lies inside.
inline std::uint64_t sampledStripEntries(int points, int shift) {
    return ((static_cast<std::uint64_t>(points) >> shift) + 1) << shift;
}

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

// The build, and the taking out of points (sampled_grids_build.h): in each member bin that lost a
// point, those points' strip entries become the largest Pos, which no range holds, and its sampled
// grid is recounted.

}  // namespace quadseek
