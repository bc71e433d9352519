#include "scoring/box_set_bound.h"

#include <algorithm>
#include <cstdint>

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
struct BoxRanks {
    const std::int32_t *xa, *xb, *ya, *yb;
};

BoxRanks boxRanks(const BinGrids& grids, int xStart, int yStart, int xEnd, int yEnd) {
    const int n = grids.numActive;
    return {rankRow(grids.rankX, n, xStart), rankRow(grids.rankX, n, xEnd + 1), rankRow(grids.rankY, n, yStart),
            rankRow(grids.rankY, n, yEnd + 1)};
}

inline int gridCount(const std::int32_t* cell, std::size_t stride, const BoxRanks& r, int k) {
    const std::size_t xa = static_cast<std::size_t>(r.xa[k]) * stride, xb = static_cast<std::size_t>(r.xb[k]) * stride;
    const std::size_t ya = static_cast<std::size_t>(r.ya[k]), yb = static_cast<std::size_t>(r.yb[k]);
    return cell[xb + yb] - cell[xa + yb] - cell[xb + ya] + cell[xa + ya];
}

// kind 0: lower counts are zeros, 1: the smallest box's counts, 2: the upper counts (one box).
template <int kind>
double sumGridTerms(const BinGrids& grids, const BoxRanks& upper, const BoxRanks& lower) {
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

}  // namespace

double gridBoxSetBound(const BoxSet& set, const BinGrids& grids) {
    if (holdsNoBox(set)) return worstScore;
    const BoxRanks upper = boxRanks(grids, spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2));
    if (isSingleBox(set)) return sumGridTerms<2>(grids, upper, upper);
    if (spanHi(set.x1) < spanLo(set.x2) && spanHi(set.y1) < spanLo(set.y2))
        return sumGridTerms<1>(grids, upper, boxRanks(grids, spanHi(set.x1), spanHi(set.y1), spanLo(set.x2), spanLo(set.y2)));
    return sumGridTerms<0>(grids, upper, upper);
}
