// 32-byte vectors pass between the count's inlined helpers: no ABI of this file's reaches another.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "layouts/sampled_grids.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <type_traits>

#include "compressed/compressed_grid.h"
#include "layouts/box_set_bound.h"
#include "layouts/sampled_count.h"
#include "support/check.h"
#include "support/huge_pages.h"

namespace quadseek {

int sampledShift(int points) {
    const std::uint64_t most =
        static_cast<std::uint64_t>(sampledCellsPerPoint) * (static_cast<std::uint64_t>(points) + 1);
    int shift = sampledMinShift;
    while (sampledCells(points, shift) > most) ++shift;
    return shift;
}

std::uint64_t sampledCells(int points, int shift) {
    const std::uint64_t side = (static_cast<std::uint64_t>(points) >> shift) + 1;
    return side * side;
}

namespace {

// Strip entries of a bin: one block past its last full block, so that every block a count reads lies inside.
std::uint64_t stripEntries(int points, int shift) {
    return ((static_cast<std::uint64_t>(points) >> shift) + 1) << shift;
}

}  // namespace

SampledShape sampledShape(const BinPoints& points, std::vector<int> members, int distinctX, int distinctY) {
    SampledShape shape;
    shape.members = std::move(members);
    shape.shift.reserve(shape.members.size());
    for (const int k : shape.members) {
        const int n = points.count(static_cast<std::size_t>(k));
        shape.shift.push_back(sampledShift(n));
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
        entries += sampledCells(n, shape.shift[j]) + 2 * stripEntries(n, shape.shift[j]);
    }
    entries += (static_cast<std::uint64_t>(shape.distinctX) + static_cast<std::uint64_t>(shape.distinctY) + 2) * m;
    const std::uint64_t rowOf =
        (static_cast<std::uint64_t>(image.extentX) + static_cast<std::uint64_t>(image.extentY) + 2) *
        sizeof(std::int32_t);
    return entries * pos + rowOf + m * (sizeof(SampledBin) + sizeof(int));  // bins, bins without smallest
}

std::uint64_t sampledGridScratchBytes(const PointImage& image, const SampledShape& shape) {
    // The cursors of one axis and the numbers of one bin's points on both axes.
    const std::uint64_t cursors = static_cast<std::uint64_t>(std::max(image.extentX, image.extentY)) + 1;
    return (cursors + 2 * static_cast<std::uint64_t>(shape.mostPoints)) * sizeof(int);
}

namespace {

// Table of one axis, row r and member j: member j's points whose coordinate lies below the r-th
// distinct value. A point of distinct value i is below the values from i + 1 on.
template <class Pos>
void fillPositions(std::vector<Pos>& table, const std::vector<std::int32_t>& rowOf, const std::vector<int>& coords,
                   const BinPoints& points, const std::vector<int>& members) {
    const std::size_t m = members.size(), rows = static_cast<std::size_t>(rowOf.back()) + 1;
    table.reserve(rows * m);
    adviseHugePages(table.data(), rows * m * sizeof(Pos));
    table.assign(rows * m, 0);
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t k = static_cast<std::size_t>(members[j]);
        for (int p = points.first[k]; p < points.first[k + 1]; ++p)
            ++table[(static_cast<std::size_t>(rowOf[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])]) +
                     1) *
                        m +
                    j];
    }
    for (std::size_t r = 1; r < rows; ++r) {
        Pos* __restrict row = table.data() + r * m;
        const Pos* __restrict above = row - m;
        for (std::size_t j = 0; j < m; ++j) row[j] = static_cast<Pos>(row[j] + above[j]);
    }
}

// The numbers of member j's points along one axis: the points below their value, then those of
// the same value in the order of `points`.
template <class Pos>
void numberPoints(const std::vector<Pos>& table, const std::vector<std::int32_t>& rowOf, const std::vector<int>& coords,
                  const BinPoints& points, std::size_t k, std::size_t j, std::size_t m, std::vector<int>& cursor,
                  int* number) {
    const int first = points.first[k], last = points.first[k + 1];
    for (int p = first; p < last; ++p) {
        const std::size_t r =
            static_cast<std::size_t>(rowOf[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])]);
        cursor[r] = static_cast<int>(table[r * m + j]);
    }
    for (int p = first; p < last; ++p)
        number[p - first] =
            cursor[static_cast<std::size_t>(rowOf[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])])]++;
}

// Counts member j's points (those alive, when alive is given) into its sampled grid, then turns
// the counts into prefix counts: cell (i, j) holds the points with x number < i s and y number < j s.
template <class Pos>
void fillCells(SampledGrids<Pos>& grids, std::size_t j, const int* xNumber, const int* yNumber, int count,
               const char* alive) {
    const SampledBin& g = grids.bins[j];
    Pos* cell = grids.cells.data() + g.gridStart;
    const std::size_t stride = static_cast<std::size_t>(g.stride);
    for (int i = 0; i < count; ++i) {
        if (alive && !alive[i]) continue;
        const std::size_t a = (static_cast<std::size_t>(xNumber[i]) >> g.shift) + 1;
        const std::size_t b = (static_cast<std::size_t>(yNumber[i]) >> g.shift) + 1;
        if (a < stride && b < stride) ++cell[a * stride + b];
    }
    for (std::size_t a = 1; a < stride; ++a)
        for (std::size_t b = 1; b < stride; ++b)
            cell[a * stride + b] = static_cast<Pos>(cell[a * stride + b] + cell[(a - 1) * stride + b] +
                                                    cell[a * stride + b - 1] - cell[(a - 1) * stride + b - 1]);
}

constexpr auto takenOut = [](auto pos) { return std::numeric_limits<decltype(pos)>::max(); };

}  // namespace

template <class Pos>
SampledGrids<Pos> buildSampledGrids(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                                    const SampledShape& shape) {
    QUADSEEK_ASSERT(sizeof(Pos) == 4 || !shape.wide());
    for ([[maybe_unused]] const int shift : shape.shift)
        QUADSEEK_ASSERT(sizeof(Pos) == 4 || shift <= 8);  // laneSum's bound
    SampledGrids<Pos> grids;
    const std::vector<int>& members = shape.members;
    const std::size_t m = members.size();
    grids.bins.resize(m);
    std::size_t cells = 0, strips = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const int n = points.count(static_cast<std::size_t>(members[j])), shift = shape.shift[j];
        const int b = scoring.bins.contributing[static_cast<std::size_t>(members[j])];
        grids.bins[j] = {cells,
                         strips,
                         (n >> shift) + 1,
                         shift,
                         scoring.bins.target[static_cast<std::size_t>(b)],
                         tableRow(scoring.table, b)};
        cells += static_cast<std::size_t>(sampledCells(n, shift));
        strips += static_cast<std::size_t>(stripEntries(n, shift));
    }
    if (m == points.numBins()) grids.withoutSmallest = binsWithoutSmallest(scoring);
#if defined(__x86_64__) || defined(__i386__)
    grids.avx2 = __builtin_cpu_supports("avx2");  // else the AVX2 copy of the count is never called
#endif
    grids.rowX = rowsBelow(points.xs, image.extentX);
    grids.rowY = rowsBelow(points.ys, image.extentY);
    fillPositions(grids.posX, grids.rowX, points.xs, points, members);
    fillPositions(grids.posY, grids.rowY, points.ys, points, members);

    grids.cells.reserve(cells);
    adviseHugePages(grids.cells.data(), cells * sizeof(Pos));
    grids.cells.assign(cells, 0);
    grids.yOfX.assign(strips, takenOut(Pos{}));
    grids.xOfY.assign(strips, takenOut(Pos{}));
    std::vector<int> cursor(static_cast<std::size_t>(std::max(image.extentX, image.extentY)) + 1, 0);
    std::vector<int> xNumber(static_cast<std::size_t>(shape.mostPoints)),
        yNumber(static_cast<std::size_t>(shape.mostPoints));
    for (std::size_t j = 0; j < m; ++j) {
        checkStopNow(scoring.stop);
        const std::size_t k = static_cast<std::size_t>(members[j]);
        numberPoints(grids.posX, grids.rowX, points.xs, points, k, j, m, cursor, xNumber.data());
        numberPoints(grids.posY, grids.rowY, points.ys, points, k, j, m, cursor, yNumber.data());
        const int n = points.count(k);
        const std::size_t at = grids.bins[j].stripStart;
        for (int i = 0; i < n; ++i) {
            grids.yOfX[at + static_cast<std::size_t>(xNumber[static_cast<std::size_t>(i)])] =
                static_cast<Pos>(yNumber[static_cast<std::size_t>(i)]);
            grids.xOfY[at + static_cast<std::size_t>(yNumber[static_cast<std::size_t>(i)])] =
                static_cast<Pos>(xNumber[static_cast<std::size_t>(i)]);
        }
        fillCells(grids, j, xNumber.data(), yNumber.data(), n, nullptr);
    }
    return grids;
}

template <class Pos>
void removeMemberPoints(SampledGrids<Pos>& grids, const std::vector<int>& members, const BinPoints& points,
                        std::vector<char>& alive, const ImageBox& box) {
    const std::size_t m = members.size();
    std::vector<int> cursor, xNumber, yNumber;
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t k = static_cast<std::size_t>(members[j]);
        const int first = points.first[k], n = points.count(k);
        bool lost = false;
        for (int p = first; p < first + n; ++p) {
            const std::size_t at = static_cast<std::size_t>(p);
            lost = lost || (alive[at] && holds(box, points.xs[at], points.ys[at]));
        }
        if (!lost) continue;
        cursor.resize(std::max(grids.rowX.size(), grids.rowY.size()));
        xNumber.resize(static_cast<std::size_t>(n));
        yNumber.resize(static_cast<std::size_t>(n));
        numberPoints(grids.posX, grids.rowX, points.xs, points, k, j, m, cursor, xNumber.data());
        numberPoints(grids.posY, grids.rowY, points.ys, points, k, j, m, cursor, yNumber.data());
        const std::size_t strip = grids.bins[j].stripStart;
        for (int i = 0; i < n; ++i) {
            const std::size_t at = static_cast<std::size_t>(first) + static_cast<std::size_t>(i);
            if (!alive[at] || !holds(box, points.xs[at], points.ys[at])) continue;
            alive[at] = 0;
            grids.yOfX[strip + static_cast<std::size_t>(xNumber[static_cast<std::size_t>(i)])] = takenOut(Pos{});
            grids.xOfY[strip + static_cast<std::size_t>(yNumber[static_cast<std::size_t>(i)])] = takenOut(Pos{});
        }
        const SampledBin& g = grids.bins[j];
        std::fill_n(grids.cells.data() + g.gridStart,
                    static_cast<std::size_t>(g.stride) * static_cast<std::size_t>(g.stride), Pos{0});
        fillCells(grids, j, xNumber.data(), yNumber.data(), n, alive.data() + first);
    }
}

template <class Pos>
void removePoints(SampledGrids<Pos>& grids, const BinPoints& points, std::vector<char>& alive, const ImageBox& box) {
    std::vector<int> members(points.numBins());
    std::iota(members.begin(), members.end(), 0);
    removeMemberPoints(grids, members, points, alive, box);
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

namespace {

// The AVX2 loop with the count inlined; the sanitizer build (invariant checks on) calls the same
// count out of line instead, which compiles in minutes rather than an hour under its instrumentation.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(QUADSEEK_CHECKS)
#define QUADSEEK_AVX2_LOOP 1
template <class Pos, class Rule>
[[gnu::target("avx2"), gnu::flatten]] void boundsAvx2(const SampledGrids<Pos>& grids, const BoxSet& a, const BoxSet* b,
                                                      double& boundA, double& boundB, const Rule& rule) {
    boundloop::boundOrPair(SampledCounter<Pos, SampledPath::avx2Inline>{grids}, a, b, boundA, boundB, rule);
}
#endif

template <class Pos, class Rule>
void sampledBounds(const SampledGrids<Pos>& grids, const BoxSet& a, const BoxSet* b, double& boundA, double& boundB,
                   const Rule& rule) {
#if defined(QUADSEEK_AVX2_LOOP)
    // ESS's rule only: CESS's rules take the out-of-line count below (the same counts, a smaller program).
    if constexpr (sizeof(Pos) == 2 && std::is_same_v<Rule, boundloop::EssRule>)
        if (grids.avx2) return boundsAvx2(grids, a, b, boundA, boundB, rule);
#endif
#if defined(__x86_64__) || defined(__i386__)
    if (grids.avx2)
        return boundloop::boundOrPair(SampledCounter<Pos, SampledPath::avx2Call>{grids}, a, b, boundA, boundB, rule);
#endif
    boundloop::boundOrPair(SampledCounter<Pos, SampledPath::plain>{grids}, a, b, boundA, boundB, rule);
}

}  // namespace

template <class Pos, class Rule>
double boxSetBound(const SampledGrids<Pos>& grids, const BoxSet& set, const Rule& rule) {
    if (holdsNoBox(set)) return worstScore;
    double bound = 0.0, unused = 0.0;
    sampledBounds(grids, set, nullptr, bound, unused, rule);
    return bound;
}

template <class Pos, class Rule>
void boxSetBounds(const SampledGrids<Pos>& grids, BoxSet& lower, BoxSet& upper, const Rule& rule) {
    if (holdsNoBox(lower) || holdsNoBox(upper)) {
        lower.bound = boxSetBound(grids, lower, rule);
        upper.bound = boxSetBound(grids, upper, rule);
        return;
    }
    sampledBounds(grids, lower, &upper, lower.bound, upper.bound, rule);
}

template <class Pos>
double boxSetBound(const SampledGrids<Pos>& grids, const BoxSet& set) {
    return boxSetBound(grids, set, boundloop::EssRule{});
}

template <class Pos>
void boxSetBounds(const SampledGrids<Pos>& grids, BoxSet& lower, BoxSet& upper) {
    boxSetBounds(grids, lower, upper, boundloop::EssRule{});
}

#define QUADSEEK_SAMPLED_GRIDS(Pos)                                                                                    \
    template int sampledCount(const Pos*, const Pos*, const Pos*, std::size_t, unsigned, unsigned, unsigned, unsigned, \
                              unsigned);                                                                               \
    template int sampledCountAvx2(const Pos*, const Pos*, const Pos*, std::size_t, unsigned, unsigned, unsigned,       \
                                  unsigned, unsigned);                                                                 \
    template SampledGrids<Pos> buildSampledGrids(const PointImage&, const Scoring&, const BinPoints&,                  \
                                                 const SampledShape&);                                                 \
    template void removePoints(SampledGrids<Pos>&, const BinPoints&, std::vector<char>&, const ImageBox&);             \
    template void removeMemberPoints(SampledGrids<Pos>&, const std::vector<int>&, const BinPoints&,                    \
                                     std::vector<char>&, const ImageBox&);                                             \
    template double boxSetBound(const SampledGrids<Pos>&, const BoxSet&);                                              \
    template void boxSetBounds(const SampledGrids<Pos>&, BoxSet&, BoxSet&);                                            \
    template double boxSetBound(const SampledGrids<Pos>&, const BoxSet&, const CompressedRule<false>&);                \
    template double boxSetBound(const SampledGrids<Pos>&, const BoxSet&, const CompressedRule<true>&);                 \
    template double boxSetBound(const SampledGrids<Pos>&, const BoxSet&, const CompressedRule<false, true>&);          \
    template double boxSetBound(const SampledGrids<Pos>&, const BoxSet&, const CompressedRule<true, true>&);           \
    template void boxSetBounds(const SampledGrids<Pos>&, BoxSet&, BoxSet&, const CompressedRule<false>&);              \
    template void boxSetBounds(const SampledGrids<Pos>&, BoxSet&, BoxSet&, const CompressedRule<true>&);
QUADSEEK_SAMPLED_GRIDS(std::uint16_t)
QUADSEEK_SAMPLED_GRIDS(std::uint32_t)

}  // namespace quadseek
