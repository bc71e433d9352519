// 32-byte vectors pass between the count's inlined helpers: no ABI of this file's reaches another.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "layouts/sampled_grids.h"

#include <algorithm>

#include "layouts/sampled_count.h"

namespace quadseek {

int sampledShift(int points) {
    // The limit is at least 4 and the side shrinks to 1 as the shift grows, so the loop below ends
    // even for 0 points. With 1000 points the limit is 4004 and shift 4 gives 63 * 63 = 3969
    // cells, which fits; with 1008 points 64 * 64 = 4096 exceeds 4036, so shift 5 is taken.
    const std::uint64_t most =
        static_cast<std::uint64_t>(sampledCellsPerPoint) * (static_cast<std::uint64_t>(points) + 1);
    int shift = sampledMinShift;
    while (sampledCells(points, shift) > most) ++shift;
    return shift;
}

std::uint64_t sampledCells(int points, int shift) {
    // The extra one is the sample at number 0, before the first block: 40 points at shift 4 are
    // sampled at 0, 16 and 32, hence 9 cells.
    const std::uint64_t side = (static_cast<std::uint64_t>(points) >> shift) + 1;
    return side * side;
}

SampledShape sampledShape(const BinPoints& points, std::vector<int> members, int distinctX, int distinctY) {
    SampledShape shape;
    shape.members = std::move(members);
    shape.shift.reserve(shape.members.size());
    for (const int k : shape.members) {
        const int n = points.count(static_cast<std::size_t>(k));
        shape.shift.push_back(sampledShift(n));
        // The largest member decides wide() for the whole layout, so one bin above the narrow
        // limit gives every member 32-bit entries.
        shape.mostPoints = std::max(shape.mostPoints, n);
    }
    shape.distinctX = distinctX;
    shape.distinctY = distinctY;
    return shape;
}

std::uint64_t sampledGridTableBytes(const PointImage& image, const BinPoints& points, const SampledShape& shape) {
    const std::uint64_t pos = shape.wide() ? 4 : 2, m = shape.members.size();
    std::uint64_t entries = 0;
    for (std::size_t j = 0; j < shape.members.size(); ++j) {
        const int n = points.count(static_cast<std::size_t>(shape.members[j]));
        // One grid and two strips, as the build sizes them: 40 points at shift 4 take 9 + 2 * 48 =
        // 105 entries.
        entries += sampledCells(n, shape.shift[j]) + 2 * sampledStripEntries(n, shape.shift[j]);
    }
    // Each axis has one row more than its distinct values, the last holding whole-bin counts,
    // hence the 2.
    entries += (static_cast<std::uint64_t>(shape.distinctX) + static_cast<std::uint64_t>(shape.distinctY) + 2) * m;
    const std::uint64_t rowOf =
        (static_cast<std::uint64_t>(image.extentX) + static_cast<std::uint64_t>(image.extentY) + 2) *
        sizeof(std::int32_t);
    return entries * pos + rowOf + m * (sizeof(SampledBin) + sizeof(int));  // bins, bins without smallest
}

std::uint64_t sampledGridScratchBytes(const PointImage& image, const SampledShape& shape) {
    // The cursors of one axis and the numbers of one bin's points on both axes.
    const std::uint64_t cursors = static_cast<std::uint64_t>(std::max(image.extentX, image.extentY)) + 1;
    // One cursor array serves both axes in turn, so the longer axis sizes it; the two number
    // arrays are reused from bin to bin, so the largest member sizes them.
    return (cursors + 2 * static_cast<std::uint64_t>(shape.mostPoints)) * sizeof(int);
}

template <class Pos>
[[gnu::noinline]] int sampledCount(const Pos* cell, const Pos* xs, const Pos* ys, std::size_t stride, unsigned shift,
                                   unsigned A, unsigned B, unsigned C, unsigned D) {
    return sampledCountOf(cell, xs, ys, stride, shift, A, B, C, D);
}

template <class Pos>
QUADSEEK_AVX2 [[gnu::noinline]] int sampledCountAvx2(const Pos* cell, const Pos* xs, const Pos* ys, std::size_t stride,
                                                     unsigned shift, unsigned A, unsigned B, unsigned C, unsigned D) {
    return sampledCountOf(cell, xs, ys, stride, shift, A, B, C, D);
}

// The bodies are defined here, not in a header, so callers elsewhere link against these
// instantiations; another Pos type would need its own.
template int sampledCount(const std::uint16_t*, const std::uint16_t*, const std::uint16_t*, std::size_t, unsigned,
                          unsigned, unsigned, unsigned, unsigned);
template int sampledCount(const std::uint32_t*, const std::uint32_t*, const std::uint32_t*, std::size_t, unsigned,
                          unsigned, unsigned, unsigned, unsigned);
template int sampledCountAvx2(const std::uint16_t*, const std::uint16_t*, const std::uint16_t*, std::size_t, unsigned,
                              unsigned, unsigned, unsigned, unsigned);
template int sampledCountAvx2(const std::uint32_t*, const std::uint32_t*, const std::uint32_t*, std::size_t, unsigned,
                              unsigned, unsigned, unsigned, unsigned);

}  // namespace quadseek
