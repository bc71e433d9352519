#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/point_image.h"
#include "scoring/bin_score_table.h"

// What a box-set bound reads for one bin it must add.
struct GridBin {
    std::size_t gridStart;  // first cell of the bin's prefix grid
    int stride;             // cells per grid row: distinct y values + 1
    int target;             // the target truncated into [0, INT_MAX]: clamping it picks the same entry
    const double* row;      // the bin's table row
};

// ESS's counts, sized by the points: each bin keeps a prefix grid over its own distinct x and y
// values only, and the ranks of every image coordinate are stored bins side by side, so one box
// count reads four ranks in step with the bin loop and four cells of a small grid.
// Bins with no point are kept only when their constant term is not +-0.0 (their grid is one cell).
struct BinGrids {
    int extentX = 0;
    int extentY = 0;
    int numActive = 0;             // the bins a bound adds, in bin order
    std::vector<GridBin> bins;
    std::vector<std::int32_t> cells;
    std::vector<std::int32_t> rankX;  // row x (0..extentX): per active bin, its distinct x values < x
    std::vector<std::int32_t> rankY;
};

void buildBinGrids(BinGrids& grids, const PointImage& image, const Scoring& scoring);

// Start of the rank row of coordinate c (0..extent) for all active bins.
inline const std::int32_t* rankRow(const std::vector<std::int32_t>& ranks, int numActive, int c) {
    return ranks.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(numActive);
}
