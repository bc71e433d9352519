/*
 * Finds the best span along one axis by treating span scores as a matrix, with starts as rows and
 * ends as columns, whose row maxima SMAWK finds. The strips are rebuilt first, each start's best
 * end and score then go into the scratch, and a scan over the starts picks the winner. The scratch
 * must already be sized for the swept axis, since a search never grows it.
 */
#include "search/best_span.h"

#include "scoring/span_score.h"
#include "search/smawk.h"
#include "search/smawk_batched.h"

void allocSpanSearchScratch(SpanSearchScratch& scratch, int n) {
    const std::size_t size = static_cast<std::size_t>(n);
    scratch.rows.assign(3 * size + 1, 0);
    scratch.cols.assign(4 * size + 1, 0);
    scratch.bestEnd.assign(size, 0);
    scratch.bestScore.assign(size, 0.0);
    scratch.topScore.assign(size + 1, 0.0);
    scratch.columnAt.assign(size + 1, 0.0);
    scratch.pairRow.assign(2 * size + 2, 0);
    scratch.pairColumn.assign(2 * size + 2, 0);
    scratch.pairValue.assign(2 * size + 2, 0.0);
}

void bestEndForEachStart(const StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch) {
    const int n = sweepExtent(strip);
    // Both lists cover the whole axis, so the matrix also has entries whose end lies before their
    // start.
    for (int i = 0; i < n; ++i) scratch.rows[static_cast<std::size_t>(i)] = scratch.cols[static_cast<std::size_t>(i)] = i;
    // Packed strips are scored many pairs per call, and this path leaves scoring unused.
    if (strip.packed.on) {
        auto entries = [&](const int* s, const int* e, int count, double* out) { packedSpanScores(strip, s, e, count, out); };
        const SmawkBatchScratch batch{scratch.topScore.data(), scratch.columnAt.data(), scratch.pairRow.data(),
                                      scratch.pairColumn.data(), scratch.pairValue.data()};
        smawkRowMaximaBatched(scratch.rows.data(), n, scratch.cols.data(), n, entries, scratch.bestEnd.data(),
                              scratch.bestScore.data(), batch);
        return;
    }
    auto entry = [&](int s, int e) { return spanScore(strip, s, e, scoring); };
    smawkRowMaxima(scratch.rows.data(), n, scratch.cols.data(), n, entry, scratch.bestEnd.data(),
                   scratch.bestScore.data());
}

void bestSpan(const PointImage& image, StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch, int span[2],
              double& score) {
    const int n = sweepExtent(strip);
    buildStrips(image, strip);
    bestEndForEachStart(strip, scoring, scratch);
    // Entry 0 is read unconditionally, so the axis needs at least one position.
    score = scratch.bestScore[0];
    int s = 0;
    for (int i = 1; i < n; ++i) {
        // Best scores 2, 5, 5 give start 1, as the later 5 is not strictly greater.
        if (scratch.bestScore[static_cast<std::size_t>(i)] > score) {
            score = scratch.bestScore[static_cast<std::size_t>(i)];
            s = i;
        }
    }
    span[0] = s;
    span[1] = scratch.bestEnd[static_cast<std::size_t>(s)];
}
