#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/point_image.h"
#include "layouts/bin_points.h"
#include "scoring/box_set.h"
#include "scoring/scoring.h"

namespace quadseek {

// Two 64-bit words in one vector register: the word type of the layout for bins of up to 128 points.
using Mask128 = std::uint64_t __attribute__((vector_size(16)));

// What a bound reads for one bin of the point masks.
struct MaskBin {
    std::size_t high;   // with Mask128: the place of its second word in the high rows
    int words;          // with Mask128: 2 for a bin of more than 64 points, else 1
    int target;         // its truncated target
    const double* row;  // its table row
};

// ESS's counts as point masks (docs/design.md, "Point masks"): for each distinct coordinate of the
// points, a row holding per contributing bin the set of its points below that coordinate, one bit
// per point, bins side by side. Word is the mask of one bin: 8 to 64 bits, set by the largest bin;
// with Mask128 each bin has one 64-bit word in the rows and a bin of more than 64 points a second
// word in the high rows, so most bins read and count one.
template <class Word>
struct PointMasks {
    std::vector<MaskBin> bins;  // the contributing bins, in bin order
    std::vector<int> withoutSmallest;
    std::vector<std::int32_t> rowX;  // coordinate c (0..extentX) -> row: the distinct point x values below c
    std::vector<std::int32_t> rowY;
    std::vector<unsigned char> x;  // row r, bin k: the bin's points whose x is below the r-th distinct x
    std::vector<unsigned char> y;
    std::size_t rowBytes = 0;
    std::vector<unsigned char> highX;  // Mask128 only
    std::vector<unsigned char> highY;
    std::size_t highRowBytes = 0;
    bool popcount = false;  // the processor counts bits in one instruction
};

inline constexpr int maxMaskPoints = 128;

// The mask bytes of a bin with this many points: 1, 2, 4, 8, or 16 for two words; 0 beyond masks.
int maskBytesFor(int points);

// Rows and row bytes of the masks for these points.
struct MaskShape {
    int distinctX = 0, distinctY = 0;
    int maskBytes = 0;  // maskBytesFor the largest bin
    std::size_t rowBytes = 0, highRowBytes = 0;
};
// distinctX, distinctY: of all the points (as GridShape has them).
MaskShape maskShape(const BinPoints& points, int distinctX, int distinctY);

// Bytes of the mask tables alone, for the choice between layouts.
std::uint64_t pointMaskTableBytes(const PointImage& image, const MaskShape& shape);

// Bytes the build allocates at its peak, the grouped points included.
std::uint64_t pointMaskBytes(const PointImage& image, const BinFacts& facts, const MaskShape& shape);

// The build and the taking out of points: point_masks_build.h.

}  // namespace quadseek
