/*
 * Sizes the point masks before they are built: the largest bin sets one mask width for all bins,
 * and the bytes per row and per table follow from it.
 */
#include "layouts/point_masks.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace quadseek {

int maskBytesFor(int points) {
    for (int bytes : {1, 2, 4, 8, 16})
        if (points <= 8 * bytes) return bytes;
    return 0;
}

namespace {

// With 16-byte masks a bin keeps just its first 64-bit word in the ordinary rows, hence 8 bytes
// here; second words are counted in highRowBytes.
std::size_t lowWordBytes(int maskBytes) { return static_cast<std::size_t>(maskBytes == 16 ? 8 : maskBytes); }

}  // namespace

MaskShape maskShape(const BinPoints& points, int distinctX, int distinctY) {
    MaskShape shape;
    int most = 0;
    for (std::size_t k = 0; k < points.numBins(); ++k) most = std::max(most, points.count(k));
    shape.maskBytes = maskBytesFor(most);
    // A bin of more than 128 points ends here with maskBytes 0 and the other fields at zero, so
    // maskBytes has to be tested before the sizes mean anything.
    if (shape.maskBytes == 0) return shape;
    shape.distinctX = distinctX;
    shape.distinctY = distinctY;
    shape.rowBytes = points.numBins() * lowWordBytes(shape.maskBytes);
    if (shape.maskBytes == 16)
        for (std::size_t k = 0; k < points.numBins(); ++k) shape.highRowBytes += points.count(k) > 64 ? 8 : 0;
    return shape;
}

std::uint64_t pointMaskTableBytes(const PointImage& image, const MaskShape& shape) {
    // Each axis has one row more than its distinct values, row 0 being the empty set: 3 distinct x
    // and 5 distinct y give 10 rows.
    const std::uint64_t rows =
        static_cast<std::uint64_t>(shape.distinctX) + static_cast<std::uint64_t>(shape.distinctY) + 2;
    const std::uint64_t rowOf =
        (static_cast<std::uint64_t>(image.extentX) + static_cast<std::uint64_t>(image.extentY) + 2) *
        sizeof(std::int32_t);
    return rows * (shape.rowBytes + shape.highRowBytes) + rowOf;
}

std::uint64_t pointMaskBytes(const PointImage& image, const BinFacts& facts, const MaskShape& shape) {
    const std::uint64_t n = facts.contributing.size();
    return pointMaskTableBytes(image, shape) + n * (sizeof(MaskBin) + sizeof(int)) + binPointsBytes(image, facts);
}

}  // namespace quadseek
