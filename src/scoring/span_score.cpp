#include "scoring/span_score.h"

#include <algorithm>

double spanScore(const StripSearch& strip, int start, int end, Scoring& scoring) {
    if (end < start) return worstScore;
    const SpanSet& fixed = strip.fixed;
    const int n = strip.numBins;
    BoundScratch& scratch = scoring.scratch;
    if (spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0) {
        spanCounts(scratch.bestCounts.data(), strip, start, end, 1);
        return sumTableEntries(scoring, n);
    }
    spanCounts(scratch.upperCounts.data(), strip, start, end, 1);
    if (spanHi(fixed.startSpan) < spanLo(fixed.endSpan))
        spanCounts(scratch.lowerCounts.data(), strip, start, end, 0);
    else
        std::fill_n(scratch.lowerCounts.data(), n, 0.0);
    return clampAndSum(scoring, n);
}
