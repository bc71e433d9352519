/*
 * Scores spans of the sweep axis by adding one table entry per bin. A span's count in a bin is the
 * difference of two cumulative rows. For a single fixed range the packed path reads the table at
 * that count; for a set of ranges it reads it at the target clamped between the inner and outer
 * counts, which gives a bound. packedSpanScores picks the kind, the helpers below it settle cell
 * type, shared rows and number of lanes, and one templated loop does the sums. The rows are those
 * buildStrips last filled, so it must run after each change of strip.fixed or strip.sweepX.
 */
#include "scoring/span_score.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

double spanScore(const StripSearch& strip, int start, int end, Scoring& scoring) {
    if (end < start) return worstScore;
    const SpanSet& fixed = strip.fixed;
    const int n = strip.numBins;
    BoundScratch& scratch = scoring.scratch;
    // With one start and one end the outer range is the only range of the set, so its counts are
    // exact and no lower counts are needed.
    if (spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0) {
        spanCounts(scratch.bestCounts.data(), strip, start, end, 1);
        return sumTableEntries(scoring, n);
    }
    spanCounts(scratch.upperCounts.data(), strip, start, end, 1);
    // Zeros are valid lower counts for any set, only looser. packedSpanScores tests the same
    // condition, so both layouts bound a set alike.
    if (spanHi(fixed.startSpan) < spanLo(fixed.endSpan))
        spanCounts(scratch.lowerCounts.data(), strip, start, end, 0);
    else
        std::fill_n(scratch.lowerCounts.data(), n, 0.0);
    return clampAndSum(scoring, n);
}

namespace {

// kind 0: lower counts are zeros, 1: inner counts, 2: exact counts of a single range, 3: inner counts
// with both counts in one 32-bit cell (outer high, inner low: a difference of cells never borrows, the
// inner prefix being nondecreasing).
// The same sums for count spans at once: each its own in-order chain, the bins read once. Lanes that
// share their start (share 1) or end (share 2) read that row once.
template <class Cell, int kind, int count, int share>
void sumSpanTermsMany(const PackedStrips& packed, const Cell* outer, const Cell* inner, const int* starts,
                      const int* ends, double* out) {
    // Rows lie numColumns cells apart, the width of the current build, which can be less than the
    // width allocated for.
    const std::size_t n = static_cast<std::size_t>(packed.numColumns);
    const Cell *oa[count], *ob[count], *ia[count], *ib[count];
    for (int m = 0; m < count; ++m) {
        // Row j counts coordinates below j, so span 2..4 is row 5 minus row 2. Row 0 is all zeros,
        // hence a start of 0 needs no special case.
        oa[m] = outer + static_cast<std::size_t>(starts[m]) * n;
        ob[m] = outer + (static_cast<std::size_t>(ends[m]) + 1) * n;
        ia[m] = inner + static_cast<std::size_t>(starts[m]) * n;
        ib[m] = inner + (static_cast<std::size_t>(ends[m]) + 1) * n;
    }
    const SpanBin* bins = packed.columns.data();
    double s[count];
    for (int m = 0; m < count; ++m) s[m] = 0.0;
    // Unsigned throughout (counts, differences of prefix counts and targets are all nonnegative):
    // the table index then needs no sign extension.
    using U = std::uint32_t;
    std::size_t k = 0;
    if constexpr (std::is_same_v<Cell, std::uint16_t> && (kind == 0 || kind == 2)) {
        // Four bins' 16-bit counts per 64-bit word: a difference of words never borrows (each count of
        // the end row is at least the start row's), so one subtraction gives four bins' span counts.
        for (; k + 4 <= n; k += 4) {
            std::uint64_t d[count];
            std::uint64_t a0, b0;
            std::memcpy(&a0, oa[0] + k, 8);
            std::memcpy(&b0, ob[0] + k, 8);
            for (int m = 0; m < count; ++m) {
                std::uint64_t a = a0, b = b0;
                // A lane loads its own row unless share says all lanes have it in common, in which
                // case lane 0's word serves.
                if (share != 1) std::memcpy(&a, oa[m] + k, 8);
                if (share != 2) std::memcpy(&b, ob[m] + k, 8);
                d[m] = b - a;
            }
            for (int q = 0; q < 4; ++q) {
                const double* row = bins[k + q].row;
                const U target = static_cast<U>(bins[k + q].target);
                for (int m = 0; m < count; ++m) {
                    // The shift finds bin k + q only where the cell at the lowest address is the
                    // word's low part, that is, on little-endian machines.
                    const U c = static_cast<U>(d[m] >> (16 * q)) & 0xFFFFu;
                    s[m] += row[kind == 0 ? std::min(target, c) : c];
                }
            }
        }
    }
    // Takes the up to three columns the word loop left, or every column for the other kinds and
    // cells. k carries on, so terms are added in column order whichever loop adds them.
    for (; k < n; ++k) {
        const double* row = bins[k].row;
        const U target = static_cast<U>(bins[k].target);
        const U oa0 = static_cast<U>(oa[0][k]), ob0 = static_cast<U>(ob[0][k]);
        U ia0 = 0, ib0 = 0;
        if constexpr (kind == 1) {
            ia0 = static_cast<U>(ia[0][k]);
            ib0 = static_cast<U>(ib[0][k]);
        }
        for (int m = 0; m < count; ++m) {
            const U d = (share == 2 ? ob0 : static_cast<U>(ob[m][k])) - (share == 1 ? oa0 : static_cast<U>(oa[m][k]));
            U best = d;
            // Clamps the target into [inner, outer]. With d = 0x00090007 the outer count is 9 and
            // the inner 7: target 5 gives 7, target 8 stays 8, target 12 gives 9.
            if constexpr (kind == 3) best = std::min(std::max(target, d & 0xFFFFu), d >> 16);
            if constexpr (kind == 0) best = std::min(target, d);
            if constexpr (kind == 1)
                best = std::min(std::max(target, (share == 2 ? ib0 : static_cast<U>(ib[m][k])) -
                                                     (share == 1 ? ia0 : static_cast<U>(ia[m][k]))),
                                d);
            s[m] += row[best];
        }
    }
    for (int m = 0; m < count; ++m) out[m] = s[m];
}

template <class Cell, int kind, int share>
void sumSpanTermsShared(const PackedStrips& packed, const Cell* outer, const Cell* inner, const int* starts,
                        const int* ends, int count, double* out) {
    // Turns the run-time count into a template argument. It must be 1 to 4, as default always sums
    // four lanes.
    switch (count) {
        case 1: sumSpanTermsMany<Cell, kind, 1, share>(packed, outer, inner, starts, ends, out); break;
        case 2: sumSpanTermsMany<Cell, kind, 2, share>(packed, outer, inner, starts, ends, out); break;
        case 3: sumSpanTermsMany<Cell, kind, 3, share>(packed, outer, inner, starts, ends, out); break;
        default: sumSpanTermsMany<Cell, kind, 4, share>(packed, outer, inner, starts, ends, out); break;
    }
}

template <class Cell, int kind>
void sumSpanTermsCells(const PackedStrips& packed, const Cell* outer, const Cell* inner, const int* starts,
                       const int* ends, int count, double* out) {
    // A single span leaves both flags true and takes the shared-end form. Sharing changes only
    // which rows are loaded, not the sums.
    bool sameStart = true, sameEnd = true;
    for (int m = 1; m < count; ++m) {
        sameStart = sameStart && starts[m] == starts[0];
        sameEnd = sameEnd && ends[m] == ends[0];
    }
    if (sameEnd) sumSpanTermsShared<Cell, kind, 2>(packed, outer, inner, starts, ends, count, out);
    else if (sameStart) sumSpanTermsShared<Cell, kind, 1>(packed, outer, inner, starts, ends, count, out);
    else sumSpanTermsShared<Cell, kind, 0>(packed, outer, inner, starts, ends, count, out);
}

template <int kind>
void sumSpanTermsBatch(const PackedStrips& packed, const int* starts, const int* ends, int count, double* out) {
    // In the narrow layout the inner vector is empty, so inner counts come from the low halves of
    // both. Kinds 0 and 2 never read inner cells; outer16 is passed twice just to give the row
    // pointers a valid base.
    if (packed.narrow && kind == 1)
        sumSpanTermsCells<std::uint32_t, 3>(packed, packed.both.data(), packed.both.data(), starts, ends, count, out);
    else if (packed.narrow)
        sumSpanTermsCells<std::uint16_t, kind>(packed, packed.outer16.data(), packed.outer16.data(), starts, ends,
                                               count, out);
    else
        sumSpanTermsCells<std::int32_t, kind>(packed, packed.outer.data(), packed.inner.data(), starts, ends, count,
                                              out);
}

}  // namespace

void packedSpanScores(const StripSearch& strip, const int* starts, const int* ends, int count, double* out) {
    // Room for four spans, so count must not exceed 4. Empty spans get worstScore at once and take
    // no lane: if the second of three is empty, n is 2 and slot holds 0, 2.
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
    // These tests must stay in step with those in buildStrips, which fills inner counts only where
    // kind 1 is chosen here. Otherwise the sums would read cells left from an earlier build.
    if (spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0)
        sumSpanTermsBatch<2>(strip.packed, s, e, n, v);
    else if (spanHi(fixed.startSpan) < spanLo(fixed.endSpan))
        sumSpanTermsBatch<1>(strip.packed, s, e, n, v);
    else
        sumSpanTermsBatch<0>(strip.packed, s, e, n, v);
    for (int m = 0; m < n; ++m) out[slot[m]] = v[m];
}

double packedSpanScore(const StripSearch& strip, int start, int end) {
    double score;
    packedSpanScores(strip, &start, &end, 1, &score);
    return score;
}
