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

// The same sums for count spans at once: each its own in-order chain, the bins read once. Lanes that
// share their start (share 1) or end (share 2) read that row once.
template <int kind, int count, int share>
void sumSpanTermsMany(const PackedStrips& packed, const int* starts, const int* ends, double* out) {
    const std::size_t n = static_cast<std::size_t>(packed.numColumns);
    const std::int32_t *oa[count], *ob[count], *ia[count], *ib[count];
    for (int m = 0; m < count; ++m) {
        oa[m] = packed.outer.data() + static_cast<std::size_t>(starts[m]) * n;
        ob[m] = packed.outer.data() + (static_cast<std::size_t>(ends[m]) + 1) * n;
        ia[m] = packed.inner.data() + static_cast<std::size_t>(starts[m]) * n;
        ib[m] = packed.inner.data() + (static_cast<std::size_t>(ends[m]) + 1) * n;
    }
    const SpanBin* bins = packed.columns.data();
    double s[count];
    for (int m = 0; m < count; ++m) s[m] = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double* row = bins[k].row;
        const int target = bins[k].target;
        const int oa0 = oa[0][k], ob0 = ob[0][k];
        int ia0 = 0, ib0 = 0;
        if constexpr (kind == 1) {
            ia0 = ia[0][k];
            ib0 = ib[0][k];
        }
        for (int m = 0; m < count; ++m) {
            const int u = (share == 2 ? ob0 : ob[m][k]) - (share == 1 ? oa0 : oa[m][k]);
            int best = u;
            if constexpr (kind == 0) best = std::min(target, u);
            if constexpr (kind == 1)
                best = std::min(std::max(target, (share == 2 ? ib0 : ib[m][k]) - (share == 1 ? ia0 : ia[m][k])), u);
            s[m] += row[best];
        }
    }
    for (int m = 0; m < count; ++m) out[m] = s[m];
}

template <int kind, int share>
void sumSpanTermsShared(const PackedStrips& packed, const int* starts, const int* ends, int count, double* out) {
    switch (count) {
        case 1: sumSpanTermsMany<kind, 1, share>(packed, starts, ends, out); break;
        case 2: sumSpanTermsMany<kind, 2, share>(packed, starts, ends, out); break;
        case 3: sumSpanTermsMany<kind, 3, share>(packed, starts, ends, out); break;
        default: sumSpanTermsMany<kind, 4, share>(packed, starts, ends, out); break;
    }
}

template <int kind>
void sumSpanTermsBatch(const PackedStrips& packed, const int* starts, const int* ends, int count, double* out) {
    bool sameStart = true, sameEnd = true;
    for (int m = 1; m < count; ++m) {
        sameStart = sameStart && starts[m] == starts[0];
        sameEnd = sameEnd && ends[m] == ends[0];
    }
    if (sameEnd) sumSpanTermsShared<kind, 2>(packed, starts, ends, count, out);
    else if (sameStart) sumSpanTermsShared<kind, 1>(packed, starts, ends, count, out);
    else sumSpanTermsShared<kind, 0>(packed, starts, ends, count, out);
}

}  // namespace

void packedSpanScores(const StripSearch& strip, const int* starts, const int* ends, int count, double* out) {
    int s[4], e[4], slot[4], n = 0;
    for (int m = 0; m < count; ++m) {
        if (ends[m] < starts[m]) {
            out[m] = worstScore;
        } else {
            s[n] = starts[m];
            e[n] = ends[m];
            slot[n++] = m;
        }
    }
    if (n == 0) return;
    double v[4];
    const SpanSet& fixed = strip.fixed;
    if (spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0)
        sumSpanTermsBatch<2>(strip.packed, s, e, n, v);
    else if (spanHi(fixed.startSpan) < spanLo(fixed.endSpan))
        sumSpanTermsBatch<1>(strip.packed, s, e, n, v);
    else
        sumSpanTermsBatch<0>(strip.packed, s, e, n, v);
    for (int m = 0; m < n; ++m) out[slot[m]] = v[m];
}

double packedSpanScore(const StripSearch& strip, int start, int end) {
    if (end < start) return worstScore;
    const SpanSet& fixed = strip.fixed;
    if (spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0)
        return sumSpanTerms<2>(strip.packed, start, end);
    if (spanHi(fixed.startSpan) < spanLo(fixed.endSpan)) return sumSpanTerms<1>(strip.packed, start, end);
    return sumSpanTerms<0>(strip.packed, start, end);
}
