#include "scoring/box_set_bound.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "scoring/bin_grids.h"

double boxSetBound(const BoxSet& set, const IntegralHistogram& histogram, Scoring& scoring) {
    if (holdsNoBox(set)) return worstScore;
    const int n = histogram.numBins;
    BoundScratch& scratch = scoring.scratch;
    boxCounts(scratch.upperCounts.data(), histogram, spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2));
    if (isSingleBox(set)) {
        // Its smallest box is the box itself, however thin: the bound is the exact score.
        std::copy_n(scratch.upperCounts.data(), n, scratch.lowerCounts.data());
    } else if (spanHi(set.x1) < spanLo(set.x2) && spanHi(set.y1) < spanLo(set.y2)) {
        boxCounts(scratch.lowerCounts.data(), histogram, spanHi(set.x1), spanHi(set.y1), spanLo(set.x2),
                  spanLo(set.y2));
    } else {
        std::fill_n(scratch.lowerCounts.data(), n, 0.0);
    }
    return clampAndSum(scoring, n);
}

namespace {

// Corner ranks of one box, rows of the rank tables for all active bins. T is the y ranks' type; with
// bytes (narrow grids) the x ranks come already multiplied by the stride, in 16 bits.
template <class T>
struct BoxRanks {
    using X = std::conditional_t<sizeof(T) == 1, std::uint16_t, std::int32_t>;
    static constexpr bool scaled = sizeof(T) == 1;
    const X *xa, *xb;
    const T *ya, *yb;
};

template <class T>
const std::vector<typename BoxRanks<T>::X>& ranksX(const BinGrids& grids) {
    if constexpr (sizeof(T) == 1) return grids.rankXStride16;
    else return grids.rankX;
}
template <class T>
const std::vector<T>& ranksY(const BinGrids& grids) {
    if constexpr (sizeof(T) == 1) return grids.rankY8;
    else return grids.rankY;
}

template <class T>
inline std::size_t scaledX(const BoxRanks<T>& r, const typename BoxRanks<T>::X* row, int k, std::size_t stride) {
    (void)r;
    if constexpr (BoxRanks<T>::scaled) return static_cast<std::size_t>(row[k]);
    else return static_cast<std::size_t>(row[k]) * stride;
}

template <class T>
BoxRanks<T> boxRanks(const BinGrids& grids, int xStart, int yStart, int xEnd, int yEnd) {
    const int n = grids.numActive;
    return {rankRow(ranksX<T>(grids), n, xStart), rankRow(ranksX<T>(grids), n, xEnd + 1),
            rankRow(ranksY<T>(grids), n, yStart), rankRow(ranksY<T>(grids), n, yEnd + 1)};
}

template <class T, class C>
[[gnu::always_inline]] inline int gridCount(const C* cell, std::size_t stride, const BoxRanks<T>& r, int k) {
    const std::size_t xa = scaledX(r, r.xa, k, stride), xb = scaledX(r, r.xb, k, stride);
    const std::size_t ya = static_cast<std::size_t>(r.ya[k]), yb = static_cast<std::size_t>(r.yb[k]);
    return cell[xb + yb] - cell[xa + yb] - cell[xb + ya] + cell[xa + ya];
}

// A box's four scaled corner indices in one bin's grid.
struct Corners {
    std::size_t xa, xb, ya, yb;
};

template <class T>
inline Corners cornersOf(const BoxRanks<T>& r, int k, std::size_t stride) {
    return {scaledX(r, r.xa, k, stride), scaledX(r, r.xb, k, stride), static_cast<std::size_t>(r.ya[k]),
            static_cast<std::size_t>(r.yb[k])};
}

// Children of a split differ in one coordinate of each box (which: 0 x start, 1 x end, 2 y start,
// 3 y end; -1 unknown): the other corners are taken from the sibling, so their loads are shared.
template <int which, class T>
inline Corners cornersLike(const Corners& sibling, const BoxRanks<T>& r, int k, std::size_t stride) {
    if constexpr (which < 0) return cornersOf(r, k, stride);
    Corners c = sibling;
    if constexpr (which == 0) c.xa = scaledX(r, r.xa, k, stride);
    if constexpr (which == 1) c.xb = scaledX(r, r.xb, k, stride);
    if constexpr (which == 2) c.ya = static_cast<std::size_t>(r.ya[k]);
    if constexpr (which == 3) c.yb = static_cast<std::size_t>(r.yb[k]);
    return c;
}

[[gnu::always_inline]] inline int countIn(const std::int32_t* cell, const Corners& c) {
    return cell[c.xb + c.yb] - cell[c.xa + c.yb] - cell[c.xb + c.ya] + cell[c.xa + c.ya];
}
[[gnu::always_inline]] inline int countIn(const std::uint16_t* cell, const Corners& c) {
    return cell[c.xb + c.yb] - cell[c.xa + c.yb] - cell[c.xb + c.ya] + cell[c.xa + c.ya];
}

// kind 0: lower counts are zeros, 1: the smallest box's counts, 2: the upper counts (one box).
// No smallest box: min(target, upper count), over the bins whose term can then be nonzero.
// The grid cells: 16 bits when every bin's counts fit (BinGrids::narrowCells).
template <class C>
const C* cellsOf(const BinGrids& grids) {
    if constexpr (sizeof(C) == 2) return grids.cells16.data();
    else return grids.cells.data();
}

template <class T, class C>
double sumGridTermsWithoutSmallest(const BinGrids& grids, const BoxRanks<T>& upper) {
    const GridBin* bins = grids.bins.data();
    const C* cells = cellsOf<C>(grids);
    double s = 0.0;
    for (const int k : grids.withoutSmallest) {
        const GridBin& b = bins[k];
        s += b.row[std::min(b.target, gridCount(cells + b.gridStart, static_cast<std::size_t>(b.stride), upper, k))];
    }
    return s;
}

template <int which, class T, class C>
void sumPairWithoutSmallest(const BinGrids& grids, const BoxRanks<T>& upperA, const BoxRanks<T>& upperB,
                            double& boundA, double& boundB) {
    const GridBin* bins = grids.bins.data();
    const C* cells = cellsOf<C>(grids);
    double a = 0.0, b = 0.0;
    for (const int k : grids.withoutSmallest) {
        const GridBin& g = bins[k];
        const C* cell = cells + g.gridStart;
        const std::size_t stride = static_cast<std::size_t>(g.stride);
        const Corners uA = cornersOf(upperA, k, stride);
        const Corners uB = cornersLike<which>(uA, upperB, k, stride);
        a += g.row[std::min(g.target, countIn(cell, uA))];
        b += g.row[std::min(g.target, countIn(cell, uB))];
    }
    boundA = a;
    boundB = b;
}

template <class T, class C, int kind>
double sumGridTerms(const BinGrids& grids, const BoxRanks<T>& upper, const BoxRanks<T>& lower) {
    if constexpr (kind == 0) return sumGridTermsWithoutSmallest<T, C>(grids, upper);
    const GridBin* bins = grids.bins.data();
    const C* cells = cellsOf<C>(grids);
    double s = 0.0;
    for (int k = 0; k < grids.numActive; ++k) {
        const GridBin& b = bins[k];
        const C* cell = cells + b.gridStart;
        const std::size_t stride = static_cast<std::size_t>(b.stride);
        const int u = gridCount(cell, stride, upper, k);
        int best = std::min(b.target, u);
        if constexpr (kind == 1) best = std::min(std::max(b.target, gridCount(cell, stride, lower, k)), u);
        if constexpr (kind == 2) best = u;
        s += b.row[best];
    }
    return s;
}

template <class T, class C>
double gridBoundOf(const BoxSet& set, const BinGrids& grids) {
    const BoxRanks<T> upper = boxRanks<T>(grids, spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2));
    if (isSingleBox(set)) return sumGridTerms<T, C, 2>(grids, upper, upper);
    if (spanHi(set.x1) < spanLo(set.x2) && spanHi(set.y1) < spanLo(set.y2))
        return sumGridTerms<T, C, 1>(grids, upper,
                                  boxRanks<T>(grids, spanHi(set.x1), spanHi(set.y1), spanLo(set.x2), spanLo(set.y2)));
    return sumGridTerms<T, C, 0>(grids, upper, upper);
}

}  // namespace

double gridBoxSetBound(const BoxSet& set, const BinGrids& grids) {
    if (holdsNoBox(set)) return worstScore;
    if (grids.narrowCells)
        return grids.narrow ? gridBoundOf<std::uint8_t, std::uint16_t>(set, grids)
                            : gridBoundOf<std::int32_t, std::uint16_t>(set, grids);
    return grids.narrow ? gridBoundOf<std::uint8_t, std::int32_t>(set, grids) : gridBoundOf<std::int32_t, std::int32_t>(set, grids);
}

namespace {

// Both children's sums in one pass over the bins: two independent in-order chains, one bin loop.
template <class T, class C, int kindA, int kindB, int which>
void sumGridTermPair(const BinGrids& grids, const BoxRanks<T>& upperA, const BoxRanks<T>& lowerA,
                     const BoxRanks<T>& upperB, const BoxRanks<T>& lowerB, double& boundA, double& boundB) {
    const GridBin* bins = grids.bins.data();
    const C* cells = cellsOf<C>(grids);
    double a = 0.0, b = 0.0;
    for (int k = 0; k < grids.numActive; ++k) {
        const GridBin& g = bins[k];
        const C* cell = cells + g.gridStart;
        const std::size_t stride = static_cast<std::size_t>(g.stride);
        const Corners uA = cornersOf(upperA, k, stride);
        const Corners uB = cornersLike<which>(uA, upperB, k, stride);
        const int ua = countIn(cell, uA), ub = countIn(cell, uB);
        int bestA = std::min(g.target, ua), bestB = std::min(g.target, ub);
        Corners lA{};
        if constexpr (kindA == 1) {
            lA = cornersOf(lowerA, k, stride);
            bestA = std::min(std::max(g.target, countIn(cell, lA)), ua);
        }
        if constexpr (kindA == 2) bestA = ua;
        if constexpr (kindB == 1) {
            const Corners lB = kindA == 1 ? cornersLike<which>(lA, lowerB, k, stride) : cornersOf(lowerB, k, stride);
            bestB = std::min(std::max(g.target, countIn(cell, lB)), ub);
        }
        if constexpr (kindB == 2) bestB = ub;
        a += g.row[bestA];
        b += g.row[bestB];
    }
    boundA = a;
    boundB = b;
}

int boundKind(const BoxSet& set) {
    if (isSingleBox(set)) return 2;
    return spanHi(set.x1) < spanLo(set.x2) && spanHi(set.y1) < spanLo(set.y2) ? 1 : 0;
}

template <class T>
BoxRanks<T> lowerRanks(const BinGrids& grids, const BoxSet& set) {
    return boxRanks<T>(grids, spanHi(set.x1), spanHi(set.y1), spanLo(set.x2), spanLo(set.y2));
}

// The one corner coordinate in which the children's boxes differ (-1 when none or several): the
// upper boxes, and the smallest boxes when both children have one.
int differingCorner(const BoxSet& a, const BoxSet& b, bool bothSmallest) {
    const int ua[4] = {spanLo(a.x1), spanHi(a.x2), spanLo(a.y1), spanHi(a.y2)};
    const int ub[4] = {spanLo(b.x1), spanHi(b.x2), spanLo(b.y1), spanHi(b.y2)};
    const int la[4] = {spanHi(a.x1), spanLo(a.x2), spanHi(a.y1), spanLo(a.y2)};
    const int lb[4] = {spanHi(b.x1), spanLo(b.x2), spanHi(b.y1), spanLo(b.y2)};
    int which = -1;
    for (int i = 0; i < 4; ++i) {
        if (ua[i] == ub[i] && (!bothSmallest || la[i] == lb[i])) continue;
        if (which >= 0) return -1;
        which = i;
    }
    return which;
}

template <class T, class C, int kindA, int kindB>
void pairSharing(int which, const BinGrids& grids, const BoxRanks<T>& upperA, const BoxRanks<T>& lowerA,
                 const BoxRanks<T>& upperB, const BoxRanks<T>& lowerB, double& boundA, double& boundB) {
    switch (which) {
        case 0: return sumGridTermPair<T, C, kindA, kindB, 0>(grids, upperA, lowerA, upperB, lowerB, boundA, boundB);
        case 1: return sumGridTermPair<T, C, kindA, kindB, 1>(grids, upperA, lowerA, upperB, lowerB, boundA, boundB);
        case 2: return sumGridTermPair<T, C, kindA, kindB, 2>(grids, upperA, lowerA, upperB, lowerB, boundA, boundB);
        case 3: return sumGridTermPair<T, C, kindA, kindB, 3>(grids, upperA, lowerA, upperB, lowerB, boundA, boundB);
        default: return sumGridTermPair<T, C, kindA, kindB, -1>(grids, upperA, lowerA, upperB, lowerB, boundA, boundB);
    }
}

template <class T, class C, int kindA>
void pairWithKindA(const BoxSet& a, const BoxSet& b, const BinGrids& grids, double& boundA, double& boundB) {
    const BoxRanks<T> upperA = boxRanks<T>(grids, spanLo(a.x1), spanLo(a.y1), spanHi(a.x2), spanHi(a.y2));
    const BoxRanks<T> upperB = boxRanks<T>(grids, spanLo(b.x1), spanLo(b.y1), spanHi(b.x2), spanHi(b.y2));
    const BoxRanks<T> lowerA = kindA == 1 ? lowerRanks<T>(grids, a) : upperA;
    const int kindB = boundKind(b);
    const int which = differingCorner(a, b, kindA == 1 && kindB == 1);
    if constexpr (kindA == 0) {
        if (kindB == 0) {
            switch (which) {
                case 0: return sumPairWithoutSmallest<0, T, C>(grids, upperA, upperB, boundA, boundB);
                case 1: return sumPairWithoutSmallest<1, T, C>(grids, upperA, upperB, boundA, boundB);
                case 2: return sumPairWithoutSmallest<2, T, C>(grids, upperA, upperB, boundA, boundB);
                case 3: return sumPairWithoutSmallest<3, T, C>(grids, upperA, upperB, boundA, boundB);
                default: return sumPairWithoutSmallest<-1, T, C>(grids, upperA, upperB, boundA, boundB);
            }
        }
    }
    if (kindA == 0 || kindB == 0) {
        // One child scores over fewer bins than the other: two passes.
        boundA = gridBoundOf<T, C>(a, grids);
        boundB = gridBoundOf<T, C>(b, grids);
        return;
    }
    switch (kindB) {
        case 0: return pairSharing<T, C, kindA, 0>(which, grids, upperA, lowerA, upperB, upperB, boundA, boundB);
        case 1:
            return pairSharing<T, C, kindA, 1>(which, grids, upperA, lowerA, upperB, lowerRanks<T>(grids, b), boundA,
                                            boundB);
        default: return pairSharing<T, C, kindA, 2>(which, grids, upperA, lowerA, upperB, upperB, boundA, boundB);
    }
}

template <class T, class C>
void boundsOf(const BoxSet& a, const BoxSet& b, const BinGrids& grids, double& boundA, double& boundB) {
    switch (boundKind(a)) {
        case 0: return pairWithKindA<T, C, 0>(a, b, grids, boundA, boundB);
        case 1: return pairWithKindA<T, C, 1>(a, b, grids, boundA, boundB);
        default: return pairWithKindA<T, C, 2>(a, b, grids, boundA, boundB);
    }
}

}  // namespace

void gridBoxSetBounds(const BoxSet& a, const BoxSet& b, const BinGrids& grids, double& boundA, double& boundB) {
    if (holdsNoBox(a) || holdsNoBox(b)) {
        boundA = gridBoxSetBound(a, grids);
        boundB = gridBoxSetBound(b, grids);
        return;
    }
    if (grids.narrowCells && grids.narrow) boundsOf<std::uint8_t, std::uint16_t>(a, b, grids, boundA, boundB);
    else if (grids.narrowCells) boundsOf<std::int32_t, std::uint16_t>(a, b, grids, boundA, boundB);
    else if (grids.narrow) boundsOf<std::uint8_t, std::int32_t>(a, b, grids, boundA, boundB);
    else boundsOf<std::int32_t, std::int32_t>(a, b, grids, boundA, boundB);
}
