#include "search/exhaustive.h"

#include "search/allowed_span.h"
#include "search/box_series.h"
#include "search/span_series.h"
#include "search/speculation.h"
#include "spans/best_span.h"
#include "support/clock.h"

namespace quadseek {

namespace {

struct PairBest {
    double score = worstScore;
    int x[2] = {0, 0}, i = 0, j = 0;
    bool found = false;
};

// Under an overlap limit a pair counts with its best allowed span; one whose best span cannot beat
// the best so far is passed over (its best allowed span scores no more).
template <class Counts>
void takeAllowed(const SpanStrips<Counts>& strips, const OverlapLimit& overlap, int i, int j, int span[2], double score,
                 PairBest& best) {
    if (best.found && !(score > best.score)) return;
    if (!bestAllowedSpan(strips, spanLimitFor(overlap, true, i, j), span, score)) return;
    if (score > best.score || !best.found) {
        if (score > best.score) best.score = score;
        best = PairBest{best.score, {span[0], span[1]}, i, j, true};
    }
}

// The pairs of top row i with every bottom row j >= i, in order, folded into best; `first`: the
// first pair of the whole search, whose box stands when no pair ever scores above worstScore.
template <class Counts>
void foldRow(int i, int extentY, SpanStrips<Counts>& strips, SpanSearchScratch& scratch, const OverlapLimit* overlap,
             bool first, PairBest& best) {
    for (int j = i; j < extentY; ++j) {
        checkStop(strips.stop);
        strips.fixed.startSpan = singleSpan(i);
        strips.fixed.endSpan = singleSpan(j);
        int span[2];
        double score;
        bestSpan(strips, scratch, span, score);
        if (overlap) {
            takeAllowed(strips, *overlap, i, j, span, score, best);
        } else if (score > best.score || first) {
            if (score > best.score) best.score = score;
            best = PairBest{best.score, {span[0], span[1]}, i, j, true};
        }
        first = false;
    }
}

// The rows' bests folded in row order give the serial best: it is the first pair of the greatest
// score (an allowed pair, under an overlap limit), or the first pair when none beats worstScore.
void mergeRow(PairBest& best, const PairBest& row) {
    if (!row.found) return;
    if (!best.found || row.score > best.score) best = row;
}

// Row pairs are independent: once the search has run a first stretch alone, the rows left are
// shared among the threads, each on its own copy of the strips, and their bests merged in order.
template <class Counts>
std::optional<Found> exhaustiveOver(const PointImage& image, SpanStrips<Counts>& strips, SpanSearchScratch& scratch,
                                    const OverlapLimit* overlap, SearchThreads& threads) {
    strips.sweepX = 1;
    PairBest best;
    const std::int64_t begun = nowMicroseconds();
    int i = 0;
    for (; i < image.extentY; ++i) {
        if (threads.parallel() && (threads.atOnce || nowMicroseconds() - begun >= threads.stretchMicroseconds)) break;
        foldRow(i, image.extentY, strips, scratch, overlap, i == 0, best);
    }
    if (i < image.extentY) {
        WorkerPool& pool = threads.workers();
        std::vector<SpanStrips<Counts>> stripsOf(static_cast<std::size_t>(threads.count - 1), strips);
        std::vector<SpanSearchScratch> scratchOf(static_cast<std::size_t>(threads.count - 1), scratch);
        std::vector<PairBest> rows(static_cast<std::size_t>(image.extentY - i));
        const int from = i;
        pool.start(rows.size(), [&](std::size_t k, int worker) {
            const std::size_t w = static_cast<std::size_t>(worker - 1);
            const int row = from + static_cast<int>(k);
            if (worker == 0) foldRow(row, image.extentY, strips, scratch, overlap, row == 0, rows[k]);
            else foldRow(row, image.extentY, stripsOf[w], scratchOf[w], overlap, row == 0, rows[k]);
        });
        pool.finish();
        for (const PairBest& row : rows) mergeRow(best, row);
    }
    // up to 65536 * 65537 / 2 pairs: beyond an int
    const std::int64_t count = static_cast<std::int64_t>(image.extentY) * (image.extentY + 1) / 2;
    if (!best.found) return std::nullopt;
    return Found{best.score, {best.x[0], best.i, best.x[1], best.j}, count};
}

}  // namespace

void exhaustiveSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                      const LineSink& emit) {
    spanSeries(image, scoring, options, emit, image.extentX, false, true,
               [&](auto& strips, SpanSearchScratch& scratch, SearchThreads& threads, const PointImage& reduced, double,
                   const OverlapLimit* overlap) { return exhaustiveOver(reduced, strips, scratch, overlap, threads); });
}

std::uint64_t exhaustiveBytes(const PointImage& image, const BinFacts& facts) {
    return spanStripsBytes(image, facts, image.extentX, false) + spanSearchScratchBytes(image.extentX);
}

// Every thread but the loop's own sweeps a copy of the strips with its own scratch.
std::uint64_t exhaustiveThreadBytes(const PointImage& image, const BinFacts& facts, int threads) {
    if (threads <= 1) return 0;
    return static_cast<std::uint64_t>(threads - 1) * exhaustiveBytes(image, facts) +
           static_cast<std::uint64_t>(threads) * threadStackAndRoundBytes;
}

}  // namespace quadseek
