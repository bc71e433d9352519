#include "scoring/span_score.h"

#include <algorithm>
#include <cstdint>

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

namespace {

// kind 0: lower counts are zeros, 1: inner counts, 2: exact counts of a single range.
template <int kind>
double sumSpanTerms(const PackedStrips& packed, int start, int end) {
    const std::size_t n = static_cast<std::size_t>(packed.numColumns);
    const std::int32_t* oa = packed.outer.data() + static_cast<std::size_t>(start) * n;
    const std::int32_t* ob = packed.outer.data() + (static_cast<std::size_t>(end) + 1) * n;
    const std::int32_t* ia = packed.inner.data() + static_cast<std::size_t>(start) * n;
    const std::int32_t* ib = packed.inner.data() + (static_cast<std::size_t>(end) + 1) * n;
    const SpanBin* bins = packed.columns.data();
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const int u = ob[k] - oa[k];
        int best = u;
        if constexpr (kind == 0) best = std::min(bins[k].target, u);
        if constexpr (kind == 1) best = std::min(std::max(bins[k].target, ib[k] - ia[k]), u);
        s += bins[k].row[best];
    }
    return s;
}

}  // namespace

double packedSpanScore(const StripSearch& strip, int start, int end) {
    if (end < start) return worstScore;
    const SpanSet& fixed = strip.fixed;
    if (spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0)
        return sumSpanTerms<2>(strip.packed, start, end);
    if (spanHi(fixed.startSpan) < spanLo(fixed.endSpan)) return sumSpanTerms<1>(strip.packed, start, end);
    return sumSpanTerms<0>(strip.packed, start, end);
}
