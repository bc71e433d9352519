/*
 * Finds the best-scoring span of an axis by treating starts as rows and ends as columns of a
 * matrix whose row maxima SMAWK finds. bestSpan() rebuilds the strips, lets SMAWK ask for entries
 * as it needs them, then picks the best row. The caller makes the scratch beforehand, for at least
 * the longest axis, and can reuse it.
 */
#include "spans/best_span.h"

#include "spans/smawk.h"
#include "support/check.h"

namespace quadseek {

SpanSearchScratch spanSearchScratch(int n) {
    const std::size_t size = static_cast<std::size_t>(n);
    SpanSearchScratch scratch;
    // The recursion stacks its lists behind the first n entries: for n = 8, rows takes 8+4+2+1 =
    // 15 of 25 and cols at most 8+8+4+2+1 = 23 of 33.
    scratch.rows.assign(3 * size + 1, 0);
    scratch.cols.assign(4 * size + 1, 0);
    scratch.bestEnd.assign(size, 0);
    scratch.bestScore.assign(size, 0.0);
    scratch.topScore.assign(size + 1, 0.0);
    scratch.columnAt.assign(size + 1, 0.0);
    scratch.pairRow.assign(2 * size + 2, 0);
    scratch.pairColumn.assign(2 * size + 2, 0);
    scratch.pairValue.assign(2 * size + 2, 0.0);
    return scratch;
}

std::uint64_t spanSearchScratchBytes(int n) {
    const std::uint64_t size = static_cast<std::uint64_t>(n);
    // Must match the sizes above: five int vectors add up to 12n + 6, four double vectors to 5n +
    // 4.
    return (12 * size + 6) * sizeof(int) + (5 * size + 4) * sizeof(double);
}

template <class Counts>
void bestSpan(SpanStrips<Counts>& strips, SpanSearchScratch& scratch, int span[2], double& score) {
    const int n = sweepExtent(strips);
    QUADSEEK_ASSERT(scratch.bestEnd.size() >= static_cast<std::size_t>(n));
    checkStop(strips.stop);
    buildStrips(strips);
    // Written anew each time, as a search of a shorter axis leaves its recursion's lists within
    // this range.
    for (int i = 0; i < n; ++i)
        scratch.rows[static_cast<std::size_t>(i)] = scratch.cols[static_cast<std::size_t>(i)] = i;
    auto entries = [&](const int* s, const int* e, int count, double* out) {
        // Tested for each batch of up to four entries, so a stop is noticed during the search.
        checkStop(strips.stop);
        spanScores(strips, s, e, count, out);
    };
    const SmawkScratch smawkScratch{scratch.topScore.data(), scratch.columnAt.data(), scratch.pairRow.data(),
                                    scratch.pairColumn.data(), scratch.pairValue.data()};
    smawkRowMaxima(scratch.rows.data(), n, scratch.cols.data(), n, entries, scratch.bestEnd.data(),
                   scratch.bestScore.data(), smawkScratch);
    score = scratch.bestScore[0];
    int s = 0;
    for (int i = 1; i < n; ++i) {
        if (scratch.bestScore[static_cast<std::size_t>(i)] > score) {
            score = scratch.bestScore[static_cast<std::size_t>(i)];
            s = i;
        }
    }
    span[0] = s;
    span[1] = scratch.bestEnd[static_cast<std::size_t>(s)];
}

template void bestSpan(SpanStrips<NarrowCounts>&, SpanSearchScratch&, int[2], double&);
template void bestSpan(SpanStrips<WideCounts>&, SpanSearchScratch&, int[2], double&);

}  // namespace quadseek
