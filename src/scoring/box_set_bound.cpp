#include "scoring/box_set_bound.h"

#include <algorithm>
#include <cstdint>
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

// Corner ranks of one box, rows of the rank tables for all active bins.
template <class T>
struct BoxRanks {
    const T *xa, *xb, *ya, *yb;
};

template <class T>
const std::vector<T>& ranksX(const BinGrids& grids) {
    if constexpr (sizeof(T) == 1) return grids.rankX8;
    else return grids.rankX;
}
template <class T>
const std::vector<T>& ranksY(const BinGrids& grids) {
    if constexpr (sizeof(T) == 1) return grids.rankY8;
    else return grids.rankY;
}

template <class T>
BoxRanks<T> boxRanks(const BinGrids& grids, int xStart, int yStart, int xEnd, int yEnd) {
    const int n = grids.numActive;
    return {rankRow(ranksX<T>(grids), n, xStart), rankRow(ranksX<T>(grids), n, xEnd + 1),
            rankRow(ranksY<T>(grids), n, yStart), rankRow(ranksY<T>(grids), n, yEnd + 1)};
}

template <class T>
inline int gridCount(const std::int32_t* cell, std::size_t stride, const BoxRanks<T>& r, int k) {
    const std::size_t xa = static_cast<std::size_t>(r.xa[k]) * stride, xb = static_cast<std::size_t>(r.xb[k]) * stride;
    const std::size_t ya = static_cast<std::size_t>(r.ya[k]), yb = static_cast<std::size_t>(r.yb[k]);
    return cell[xb + yb] - cell[xa + yb] - cell[xb + ya] + cell[xa + ya];
}

// kind 0: lower counts are zeros, 1: the smallest box's counts, 2: the upper counts (one box).
// No smallest box: min(target, upper count), over the bins whose term can then be nonzero.
template <class T>
double sumGridTermsWithoutSmallest(const BinGrids& grids, const BoxRanks<T>& upper) {
    const GridBin* bins = grids.bins.data();
    const std::int32_t* cells = grids.cells.data();
    double s = 0.0;
    for (const int k : grids.withoutSmallest) {
        const GridBin& b = bins[k];
        s += b.row[std::min(b.target, gridCount(cells + b.gridStart, static_cast<std::size_t>(b.stride), upper, k))];
    }
    return s;
}

template <class T>
void sumPairWithoutSmallest(const BinGrids& grids, const BoxRanks<T>& upperA, const BoxRanks<T>& upperB,
                            double& boundA, double& boundB) {
    const GridBin* bins = grids.bins.data();
    const std::int32_t* cells = grids.cells.data();
    double a = 0.0, b = 0.0;
    for (const int k : grids.withoutSmallest) {
        const GridBin& g = bins[k];
        const std::int32_t* cell = cells + g.gridStart;
        const std::size_t stride = static_cast<std::size_t>(g.stride);
        a += g.row[std::min(g.target, gridCount(cell, stride, upperA, k))];
        b += g.row[std::min(g.target, gridCount(cell, stride, upperB, k))];
    }
    boundA = a;
    boundB = b;
}

template <class T, int kind>
double sumGridTerms(const BinGrids& grids, const BoxRanks<T>& upper, const BoxRanks<T>& lower) {
    if constexpr (kind == 0) return sumGridTermsWithoutSmallest(grids, upper);
    const GridBin* bins = grids.bins.data();
    const std::int32_t* cells = grids.cells.data();
    double s = 0.0;
    for (int k = 0; k < grids.numActive; ++k) {
        const GridBin& b = bins[k];
        const std::int32_t* cell = cells + b.gridStart;
        const std::size_t stride = static_cast<std::size_t>(b.stride);
        const int u = gridCount(cell, stride, upper, k);
        int best = std::min(b.target, u);
        if constexpr (kind == 1) best = std::min(std::max(b.target, gridCount(cell, stride, lower, k)), u);
        if constexpr (kind == 2) best = u;
        s += b.row[best];
    }
    return s;
}

template <class T>
double gridBoundOf(const BoxSet& set, const BinGrids& grids) {
    const BoxRanks<T> upper = boxRanks<T>(grids, spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2));
    if (isSingleBox(set)) return sumGridTerms<T, 2>(grids, upper, upper);
    if (spanHi(set.x1) < spanLo(set.x2) && spanHi(set.y1) < spanLo(set.y2))
        return sumGridTerms<T, 1>(grids, upper,
                                  boxRanks<T>(grids, spanHi(set.x1), spanHi(set.y1), spanLo(set.x2), spanLo(set.y2)));
    return sumGridTerms<T, 0>(grids, upper, upper);
}

}  // namespace

double gridBoxSetBound(const BoxSet& set, const BinGrids& grids) {
    if (holdsNoBox(set)) return worstScore;
    return grids.narrow ? gridBoundOf<std::uint8_t>(set, grids) : gridBoundOf<std::int32_t>(set, grids);
}

namespace {

// Both children's sums in one pass over the bins: two independent in-order chains, one bin loop.
template <class T, int kindA, int kindB>
void sumGridTermPair(const BinGrids& grids, const BoxRanks<T>& upperA, const BoxRanks<T>& lowerA,
                     const BoxRanks<T>& upperB, const BoxRanks<T>& lowerB, double& boundA, double& boundB) {
    const GridBin* bins = grids.bins.data();
    const std::int32_t* cells = grids.cells.data();
    double a = 0.0, b = 0.0;
    for (int k = 0; k < grids.numActive; ++k) {
        const GridBin& g = bins[k];
        const std::int32_t* cell = cells + g.gridStart;
        const std::size_t stride = static_cast<std::size_t>(g.stride);
        const int ua = gridCount(cell, stride, upperA, k), ub = gridCount(cell, stride, upperB, k);
        int bestA = std::min(g.target, ua), bestB = std::min(g.target, ub);
        if constexpr (kindA == 1) bestA = std::min(std::max(g.target, gridCount(cell, stride, lowerA, k)), ua);
        if constexpr (kindA == 2) bestA = ua;
        if constexpr (kindB == 1) bestB = std::min(std::max(g.target, gridCount(cell, stride, lowerB, k)), ub);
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

template <class T, int kindA>
void pairWithKindA(const BoxSet& a, const BoxSet& b, const BinGrids& grids, double& boundA, double& boundB) {
    const BoxRanks<T> upperA = boxRanks<T>(grids, spanLo(a.x1), spanLo(a.y1), spanHi(a.x2), spanHi(a.y2));
    const BoxRanks<T> upperB = boxRanks<T>(grids, spanLo(b.x1), spanLo(b.y1), spanHi(b.x2), spanHi(b.y2));
    const BoxRanks<T> lowerA = kindA == 1 ? lowerRanks<T>(grids, a) : upperA;
    const int kindB = boundKind(b);
    if constexpr (kindA == 0) {
        if (kindB == 0) return sumPairWithoutSmallest(grids, upperA, upperB, boundA, boundB);
    }
    if (kindA == 0 || kindB == 0) {
        // One child scores over fewer bins than the other: two passes.
        boundA = gridBoundOf<T>(a, grids);
        boundB = gridBoundOf<T>(b, grids);
        return;
    }
    switch (kindB) {
        case 0: return sumGridTermPair<T, kindA, 0>(grids, upperA, lowerA, upperB, upperB, boundA, boundB);
        case 1:
            return sumGridTermPair<T, kindA, 1>(grids, upperA, lowerA, upperB, lowerRanks<T>(grids, b), boundA, boundB);
        default: return sumGridTermPair<T, kindA, 2>(grids, upperA, lowerA, upperB, upperB, boundA, boundB);
    }
}

template <class T>
void boundsOf(const BoxSet& a, const BoxSet& b, const BinGrids& grids, double& boundA, double& boundB) {
    switch (boundKind(a)) {
        case 0: return pairWithKindA<T, 0>(a, b, grids, boundA, boundB);
        case 1: return pairWithKindA<T, 1>(a, b, grids, boundA, boundB);
        default: return pairWithKindA<T, 2>(a, b, grids, boundA, boundB);
    }
}

}  // namespace

void gridBoxSetBounds(const BoxSet& a, const BoxSet& b, const BinGrids& grids, double& boundA, double& boundB) {
    if (holdsNoBox(a) || holdsNoBox(b)) {
        boundA = gridBoxSetBound(a, grids);
        boundB = gridBoxSetBound(b, grids);
        return;
    }
    if (grids.narrow) boundsOf<std::uint8_t>(a, b, grids, boundA, boundB);
    else boundsOf<std::int32_t>(a, b, grids, boundA, boundB);
}
