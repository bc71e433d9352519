#pragma once

#include "scoring/bin_score_table.h"
#include "scoring/integral_histogram.h"
#include "scoring/packed_span.h"

// An ESS candidate: every box whose first x lies in x1, last x in x2, first y in y1, last y in y2.
struct BoxSet {
    double bound;
    PackedSpan x1;
    PackedSpan x2;
    PackedSpan y1;
    PackedSpan y2;
};

inline bool holdsNoBox(const BoxSet& set) {
    return spanHi(set.x2) < spanLo(set.x1) || spanHi(set.y2) < spanLo(set.y1);
}

inline bool isSingleBox(const BoxSet& set) {
    return spanWidth(set.x1) == 0 && spanWidth(set.x2) == 0 && spanWidth(set.y1) == 0 && spanWidth(set.y2) == 0;
}

// Upper bound on the score of every box in the set (whole-number targets); a single box gets its exact score.
double boxSetBound(const BoxSet& set, const IntegralHistogram& histogram, Scoring& scoring);

struct BinGrids;

// The same bound over the per-bin grids: only the bins whose term can be nonzero, in bin order.
double gridBoxSetBound(const BoxSet& set, const BinGrids& grids);

// Both bounds of a split's children, the same values as two gridBoxSetBound calls, in one pass.
void gridBoxSetBounds(const BoxSet& a, const BoxSet& b, const BinGrids& grids, double& boundA, double& boundB);
