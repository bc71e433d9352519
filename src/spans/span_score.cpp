#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "spans/span_strips.h"

namespace quadseek {

namespace {

// How a span's looked-up counts are found: the outer counts clamped below by 0 (the fixed set's
// inner range holds at most one row), clamped by the inner counts, the outer counts exactly (a
// single fixed range), or clamped by inner counts held in the low half of each outer cell (a
// difference of such cells never borrows, the inner prefix being nondecreasing).
enum class SpanKind { withoutInner, withInner, single, withInnerInCell };

// Unsigned throughout (counts, differences of prefix counts and targets are all nonnegative): the
// table index then needs no sign extension.
using U = std::uint32_t;

// The lanes' rows: outer and inner prefix counts at each span's start and one past its end.
template <class Cell, int count>
struct SpanRows {
    const Cell *oa[count], *ob[count], *ia[count], *ib[count];
};

// Bins [0, n) four at a time, from 16-bit counts: a difference of 64-bit words never borrows (each
// count of the end row is at least the start row's), so one subtraction gives four bins' span
// counts. Returns the first bin left over.
template <SpanKind kind, int count, int share>
std::size_t sumFourBinWords(const SpanBin* bins, std::size_t n, const SpanRows<std::uint16_t, count>& r, double* s) {
    std::size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        std::uint64_t d[count];
        std::uint64_t a0, b0;
        std::memcpy(&a0, r.oa[0] + k, 8);
        std::memcpy(&b0, r.ob[0] + k, 8);
        for (int m = 0; m < count; ++m) {
            std::uint64_t a = a0, b = b0;
            if (share != 1) std::memcpy(&a, r.oa[m] + k, 8);
            if (share != 2) std::memcpy(&b, r.ob[m] + k, 8);
            d[m] = b - a;
        }
        for (int q = 0; q < 4; ++q) {
            const double* row = bins[k + q].row;
            const U target = static_cast<U>(bins[k + q].target);
            for (int m = 0; m < count; ++m) {
                const U c = static_cast<U>(d[m] >> (16 * q)) & 0xFFFFu;
                s[m] += row[kind == SpanKind::withoutInner ? std::min(target, c) : c];
            }
        }
    }
    return k;
}

// The sums of `count` spans at once: each its own in-order chain, the bins read once. Lanes that
// share their start (share 1) or end (share 2) read that row once.
template <class Cell, SpanKind kind, int count, int share>
void sumSpanTermsMany(const StripColumns& columns, const Cell* outer, const Cell* inner, const int* starts,
                      const int* ends, double* out) {
    const std::size_t n = static_cast<std::size_t>(columns.numColumns);
    SpanRows<Cell, count> r;
    for (int m = 0; m < count; ++m) {
        r.oa[m] = outer + static_cast<std::size_t>(starts[m]) * n;
        r.ob[m] = outer + (static_cast<std::size_t>(ends[m]) + 1) * n;
        r.ia[m] = inner + static_cast<std::size_t>(starts[m]) * n;
        r.ib[m] = inner + (static_cast<std::size_t>(ends[m]) + 1) * n;
    }
    const SpanBin* bins = columns.columns.data();
    double s[count];
    for (int m = 0; m < count; ++m) s[m] = 0.0;
    std::size_t k = 0;
    if constexpr (std::is_same_v<Cell, std::uint16_t> && (kind == SpanKind::withoutInner || kind == SpanKind::single))
        k = sumFourBinWords<kind, count, share>(bins, n, r, s);
    for (; k < n; ++k) {
        const double* row = bins[k].row;
        const U target = static_cast<U>(bins[k].target);
        const U oa0 = static_cast<U>(r.oa[0][k]), ob0 = static_cast<U>(r.ob[0][k]);
        U ia0 = 0, ib0 = 0;
        if constexpr (kind == SpanKind::withInner) {
            ia0 = static_cast<U>(r.ia[0][k]);
            ib0 = static_cast<U>(r.ib[0][k]);
        }
        for (int m = 0; m < count; ++m) {
            const U d =
                (share == 2 ? ob0 : static_cast<U>(r.ob[m][k])) - (share == 1 ? oa0 : static_cast<U>(r.oa[m][k]));
            U best = d;
            if constexpr (kind == SpanKind::withInnerInCell) best = std::min(std::max(target, d & 0xFFFFu), d >> 16);
            if constexpr (kind == SpanKind::withoutInner) best = std::min(target, d);
            if constexpr (kind == SpanKind::withInner)
                best = std::min(std::max(target, (share == 2 ? ib0 : static_cast<U>(r.ib[m][k])) -
                                                     (share == 1 ? ia0 : static_cast<U>(r.ia[m][k]))),
                                d);
            s[m] += row[best];
        }
    }
    for (int m = 0; m < count; ++m) out[m] = s[m];
}

template <class Cell, SpanKind kind, int share>
void sumSpanTermsShared(const StripColumns& columns, const Cell* outer, const Cell* inner, const int* starts,
                        const int* ends, int count, double* out) {
    switch (count) {
        case 1: return sumSpanTermsMany<Cell, kind, 1, share>(columns, outer, inner, starts, ends, out);
        case 2: return sumSpanTermsMany<Cell, kind, 2, share>(columns, outer, inner, starts, ends, out);
        case 3: return sumSpanTermsMany<Cell, kind, 3, share>(columns, outer, inner, starts, ends, out);
        default: return sumSpanTermsMany<Cell, kind, 4, share>(columns, outer, inner, starts, ends, out);
    }
}

template <class Cell, SpanKind kind>
void sumSpanTerms(const StripColumns& columns, const Cell* outer, const Cell* inner, const int* starts, const int* ends,
                  int count, double* out) {
    bool sameStart = true, sameEnd = true;
    for (int m = 1; m < count; ++m) {
        sameStart = sameStart && starts[m] == starts[0];
        sameEnd = sameEnd && ends[m] == ends[0];
    }
    if (sameEnd) sumSpanTermsShared<Cell, kind, 2>(columns, outer, inner, starts, ends, count, out);
    else if (sameStart) sumSpanTermsShared<Cell, kind, 1>(columns, outer, inner, starts, ends, count, out);
    else sumSpanTermsShared<Cell, kind, 0>(columns, outer, inner, starts, ends, count, out);
}

template <SpanKind kind>
void sumSpanTermsOf(const SpanStrips<NarrowCounts>& strips, const int* starts, const int* ends, int count,
                    double* out) {
    const NarrowCounts& c = strips.counts;
    if constexpr (kind == SpanKind::withInner)
        sumSpanTerms<std::uint32_t, SpanKind::withInnerInCell>(strips.columns, c.both.data(), c.both.data(), starts,
                                                               ends, count, out);
    else sumSpanTerms<std::uint16_t, kind>(strips.columns, c.outer.data(), c.outer.data(), starts, ends, count, out);
}

template <SpanKind kind>
void sumSpanTermsOf(const SpanStrips<WideCounts>& strips, const int* starts, const int* ends, int count, double* out) {
    const WideCounts& c = strips.counts;
    // Inner counts exist only where sets of ranges are fixed.
    const std::int32_t* inner = kind == SpanKind::withInner ? c.inner.data() : c.outer.data();
    sumSpanTerms<std::int32_t, kind>(strips.columns, c.outer.data(), inner, starts, ends, count, out);
}

}  // namespace

template <class Counts>
void spanScores(const SpanStrips<Counts>& strips, const int* starts, const int* ends, int count, double* out) {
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
    const SpanSet& fixed = strips.fixed;
    if (spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0)
        sumSpanTermsOf<SpanKind::single>(strips, s, e, n, v);
    else if (spanHi(fixed.startSpan) < spanLo(fixed.endSpan)) sumSpanTermsOf<SpanKind::withInner>(strips, s, e, n, v);
    else sumSpanTermsOf<SpanKind::withoutInner>(strips, s, e, n, v);
    for (int m = 0; m < n; ++m) out[slot[m]] = v[m];
}

template <class Counts>
double spanSetBound(const SpanStrips<Counts>& strips, int startLo, int startHi, int endLo, int endHi) {
    const std::size_t n = static_cast<std::size_t>(strips.columns.numColumns);
    const auto* counts = strips.counts.outer.data();
    const auto* upperA = counts + static_cast<std::size_t>(startLo) * n;
    const auto* upperB = counts + (static_cast<std::size_t>(endHi) + 1) * n;
    const bool common = startHi <= endLo;
    const auto* lowerA = counts + static_cast<std::size_t>(common ? startHi : 0) * n;
    const auto* lowerB = counts + (static_cast<std::size_t>(common ? endLo : 0) + 1) * n;
    const SpanBin* bins = strips.columns.columns.data();
    double s = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const U upper = static_cast<U>(upperB[k]) - static_cast<U>(upperA[k]);
        const U lower = common ? static_cast<U>(lowerB[k]) - static_cast<U>(lowerA[k]) : 0;
        const double below = bins[k].row[std::min(std::max(static_cast<U>(bins[k].target), lower), upper)];
        const double above = bins[k].row[std::min(std::max(static_cast<U>(bins[k].targetAbove), lower), upper)];
        s += above > below ? above : below;
    }
    return s;
}

template double spanSetBound(const SpanStrips<NarrowCounts>&, int, int, int, int);
template double spanSetBound(const SpanStrips<WideCounts>&, int, int, int, int);
template void spanScores(const SpanStrips<NarrowCounts>&, const int*, const int*, int, double*);
template void spanScores(const SpanStrips<WideCounts>&, const int*, const int*, int, double*);

}  // namespace quadseek
