#pragma once
// What CESS, the search over compressed coordinates, needs besides ESS's layouts (docs/design.md,
// "CESS"): the distinct coordinates of the points, the points in each compressed rectangle for its
// split rule, and its bound rule.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compressed/wavelet_matrix.h"
#include "input/point_image.h"
#include "scoring/box_set.h"

namespace quadseek {

// The distinct x and y values of the points, ascending; index i stands for coordinate xs[i]. The
// points of a compressed rectangle are counted from prefix counts over the (xs + 1) x (ys + 1)
// indexes when those take at most 4 cells per point (a grid of points, as dense features are), else
// from the points in x order, their y indexes in a wavelet matrix: memory linear in the points.
struct CompressedGrid {
    std::vector<int> xs, ys;
    std::vector<std::uint32_t> below;   // cell (i, j): the points with x index < i and y index < j
    std::vector<std::uint32_t> xStart;  // without cells: i -> the points with x index below i
    WaveletMatrix yByX;
};

// Whether the prefix counts are kept for nx x ny distinct values and n points.
inline bool usesPrefixCells(std::uint64_t nx, std::uint64_t ny, std::uint64_t n) {
    return (nx + 1) * (ny + 1) <= 4 * (n + 1);
}

// `stop` is checked between the passes over the points.
CompressedGrid buildCompressedGrid(const PointImage& image, StopRequest* stop = nullptr);
// The bytes the build takes at its peak; withStrips: and the strip points built later (below).
std::uint64_t compressedGridBytes(const PointImage& image, bool withStrips = false);

// Points with x index in [i0, i1] and y index in [j0, j1] (0 for an empty range).
std::uint32_t pointsIn(const CompressedGrid& grid, int i0, int i1, int j0, int j1);

// CESS's bound rule. Its sets' boxes have edges at point coordinates, so a smallest box one column
// wide or one row high holds points as any other does, and is used. Each bin adds the larger of
// its entries at the whole numbers below and above its target, clamped into the bin's count range:
// along a row the entries rise up to the target and fall beyond (targets >= 0), so one of the two
// is the range's largest, whole target or not. Fractional: some target is not whole. Recording:
// each bin's smallest-box count is also written to `lowers` (for the strip bound); over a single
// box S, each bin's count in S, and the bound is that of the set whose largest box adds
// outsideOf[k] points of bin k to S: the same entries as over that set.
template <bool fractional, bool recording = false>
struct CompressedRule {
    const int* above;  // per contributing bin, the whole number at or above its target
    std::uint32_t* lowers = nullptr;
    const std::uint32_t* outsideOf = nullptr;

    static BoundKind kind(const BoxSet& set) {
        if (isSingleBox(set)) return BoundKind::singleBox;
        return spanHi(set.x1) <= spanLo(set.x2) && spanHi(set.y1) <= spanLo(set.y2) ? BoundKind::withSmallest
                                                                                    : BoundKind::withoutSmallest;
    }
    template <class Bin>
    [[gnu::always_inline]] double entry(const Bin& b, int k, int lower, int upper) const {
        if constexpr (recording) lowers[k] = static_cast<std::uint32_t>(lower);
        const double below = b.row[std::min(std::max(b.target, lower), upper)];
        if constexpr (!fractional) return below;
        const double aboveEntry = b.row[std::min(std::max(above[k], lower), upper)];
        return aboveEntry > below ? aboveEntry : below;
    }
    template <class Bin>
    [[gnu::always_inline]] double entryUpTo(const Bin& b, int k, int upper) const {
        return entry(b, k, 0, upper);
    }
    template <class Bin>
    [[gnu::always_inline]] double singleEntry(const Bin& b, int k, int count) const requires recording {
        return entry(b, k, count, count + (outsideOf ? static_cast<int>(outsideOf[k]) : 0));
    }
};

// CESS's strip bound (docs/design.md, "CESS strip bound"): the points of each column and of each row
// in compressed coordinates, with their bins. A box of a set
// holds the set's smallest box, of each of the four strips between the smallest and the largest box
// along the smallest box's sides a run of lines next to the smallest box, and any points of the four
// corners. The kernel's terms being concave in the count, the gain over the smallest box's score of
// points added in several parts is at most the sum of the parts' gains, each taken alone from the
// smallest box's counts: so the smallest box's score, plus each strip's best run of lines, plus each
// bin's best gain from its corner points, bounds every box of the set.
struct StripEntry {
    std::uint32_t at;   // y index (in a column) or x index (in a row)
    std::uint32_t bin;  // the point's place among the contributing bins
};
struct StripPoints {
    std::vector<std::uint32_t> columnStart, rowStart;  // nx + 1 and ny + 1 starts
    std::vector<StripEntry> columns, rows;             // sorted by line, then by `at`
};

// binPlace: each bin's place among the contributing bins.
StripPoints buildStripPoints(const PointImage& image, const CompressedGrid& grid, const std::vector<int>& binPlace);
// The bytes the build takes at its peak; nx, ny: the distinct coordinates, extents: the image's width plus height.
std::uint64_t stripPointsBytes(std::uint64_t points, std::uint64_t nx, std::uint64_t ny, std::uint64_t extents);

// What the strip bound reads of each contributing bin, and its scratch.
struct StripTerms {
    std::vector<const double*> row;  // the bin's entries for counts 0 to its points
    std::vector<int> target, above;  // its truncated target and the whole number at or above it
    // Per bin: its smallest-box count (CompressedRule's recording); scratch: the evaluation that last
    // touched it and its place among the bins it touched (`touched`, in the order met).
    std::vector<std::uint32_t> stamp, smallest, place;
    std::vector<std::uint32_t> outsideOf;  // per bin: its points outside S while markOutside holds them, else 0
    // Scratch per touched bin, by place: its points in the largest box beside the smallest, in the
    // current strip, in the corners.
    std::vector<std::uint32_t> touched, outside, inStrip, corner, stripTouched;
    std::uint32_t evaluation = 0;
    // pricedStripBound's scratch (strip_prices.h), by place: each bin's counts' mean over the rounds;
    // its price and its price's positive part (2 place, 2 place + 1), and its points at a round's
    // vertex beside S and in the corners, alike; the strips' points in order (2 place, + 1 in a
    // corner) and each line's end.
    std::vector<double> share, price;
    std::vector<std::uint32_t> vertex, flat, lineEnd;
};
StripTerms stripTerms(const std::vector<const double*>& rows, const std::vector<int>& target,
                      const std::vector<int>& above);

// The strip bound of a compressed set that has a smallest box, whose bound over the bins, `perBin`,
// CompressedRule gave, recording each bin's smallest-box count in terms.smallest: at most perBin,
// and at least the score of each box of the set (in strip_prices.cpp, with the priced bound).
double stripBound(const StripPoints& strips, StripTerms& terms, const BoxSet& set, double perBin);

}  // namespace quadseek
