#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/point_image.h"
#include "scoring/bin_score_table.h"

// What a box-set bound reads for one bin it must add.
struct GridBin {
    std::size_t gridStart;  // first cell of the bin's prefix grid; with two-word masks, its place in the high rows
    int stride;             // cells per grid row: distinct y values + 1; with point masks, its mask's bytes
    int target;             // the target truncated into [0, INT_MAX]: clamping it picks the same entry
    const double* row;      // the bin's table row
};

// ESS's counts, sized by the points, in one of two layouts.
// Prefix grids: each bin keeps a prefix grid over its own distinct x and y values only, and the
// ranks of every image coordinate are stored bins side by side, so one box count reads four ranks in
// step with the bin loop and four cells of a small grid.
// Point masks (every bin with at most maxMaskPoints points): for each distinct coordinate of the
// points, a row holding per bin the set of its points below that coordinate, bins side by side. A
// box count is the size of the intersection of four such sets: four loads in step with the bin loop,
// nothing else to look up.
// Bins with no point are kept only when their constant term is not +-0.0 (their grid is one cell).
struct BinGrids {
    int extentX = 0;
    int extentY = 0;
    int numActive = 0;             // the bins a bound adds, in bin order
    std::vector<GridBin> bins;
    // Active bins whose term can be nonzero when a set has no smallest box: without one the lower
    // counts are 0, and a bin whose target truncates to 0 then adds its count-0 entry.
    std::vector<int> withoutSmallest;
    std::vector<std::int32_t> cells;
    // When every active bin has at most narrowGridCountLimit points, cells stays empty and its counts
    // are held in cells16: half the bytes for the bound loop to read.
    bool narrowCells = false;
    std::vector<std::uint16_t> cells16;
    std::vector<std::int32_t> rankX;  // row x (0..extentX): per active bin, its distinct x values < x
    std::vector<std::int32_t> rankY;
    // The same ranks in fewer bytes when no bin has more than 255 distinct values on an axis: less
    // memory for the bound loop to stream through. rankX and rankY are then released.
    // The x ranks come already multiplied by the bin's stride (at most 255 * 256, 16 bits): no
    // multiply per corner in the bound loop.
    bool narrow = false;
    std::vector<std::uint16_t> rankXStride16;
    std::vector<std::uint8_t> rankY8;

    // Point masks: bytes per bin (1, 2, 4, 8 or 16; 0 when the prefix grids are used). With 16, the
    // rows hold every bin's first word and the high rows the second words of the bins with more
    // than 64 points (GridBin::stride 16), the others keep one word.
    // Bit i of a bin's mask stands for the bin's i-th point.
    int maskBytes = 0;
    std::size_t maskRowBytes = 0;
    std::size_t maskHighRowBytes = 0;
    std::vector<unsigned char> maskHighX;
    std::vector<unsigned char> maskHighY;
    bool popcount = false;               // the processor counts bits in one instruction
    std::vector<std::int32_t> maskRowX;  // coordinate c (0..extentX) -> row: the distinct point x values < c
    std::vector<std::int32_t> maskRowY;
    std::vector<unsigned char> maskX;    // row r, bin k: the bin's points whose x is below the r-th distinct x
    std::vector<unsigned char> maskY;
};

inline constexpr int narrowGridCountLimit = 65535;
inline constexpr int maxMaskPoints = 128;

enum class GridLayout { automatic, prefixGrids, pointMasks };

// Masks bytes per bin for a bin with at most `points` points (0 when there are too many for masks).
int maskBytesFor(int points);

// automatic picks point masks when every contributing bin fits them and they take at most
// maskMemoryFactor times the prefix grids' bytes; pointMasks falls back to grids when they cannot apply.
inline constexpr int maskMemoryFactor = 4;
void buildBinGrids(BinGrids& grids, const PointImage& image, const Scoring& scoring,
                   GridLayout layout = GridLayout::automatic);

// Start of the rank row of coordinate c (0..extent) for all active bins.
template <class T>
inline const T* rankRow(const std::vector<T>& ranks, int numActive, int c) {
    return ranks.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(numActive);
}
