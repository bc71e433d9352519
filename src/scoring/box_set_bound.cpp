#include "scoring/box_set_bound.h"

#include <algorithm>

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
