#include "search/iess.h"

#include "search/allowed_span.h"
#include "search/box_series.h"
#include "search/span_series.h"
#include "spans/best_span.h"

namespace quadseek {

IessSplit iessSplitChoice(const SpanSet& set) { return splitsEnd(set) ? IessSplit::end : IessSplit::start; }

namespace {

// Stops without a box once the best bound falls below stopBelow: only the top is tested. Under an
// overlap limit a row pair's bound becomes the score of its best allowed x span before it is taken.
template <class Counts>
std::optional<Found> iessOver(const PointImage& image, SpanStrips<Counts>& strips, SpanSearchScratch& scratch,
                              double stopBelow, const OverlapLimit* overlap, CandidateQueue<IessCandidate>& queue,
                              SearchThreads& threads) {
    strips.sweepX = 1;
    int span[2];
    double score;
    // Each thread but the loop's own scores on a copy of the strips (their counts are its scratch).
    std::vector<SpanStrips<Counts>> stripsOf;
    std::vector<SpanSearchScratch> scratchOf;
    auto prepare = [&] {
        stripsOf.assign(static_cast<std::size_t>(threads.count - 1), strips);
        scratchOf.assign(static_cast<std::size_t>(threads.count - 1), scratch);
    };
    auto scoreCandidate = [&](SpanSet& set, int worker) {
        if (spanLo(set.startSpan) > spanHi(set.endSpan)) {
            set.bound = worstScore;  // holds no y range
            return;
        }
        SpanStrips<Counts>& own = worker == 0 ? strips : stripsOf[static_cast<std::size_t>(worker - 1)];
        SpanSearchScratch& ownScratch = worker == 0 ? scratch : scratchOf[static_cast<std::size_t>(worker - 1)];
        own.fixed = set;
        int ownSpan[2];
        double ownScore;
        bestSpan(own, ownScratch, ownSpan, ownScore);
        set.bound = ownScore;
    };
    // The best span allowed for the pair of rows of `pair`, into span and score; false when none is.
    auto bestAllowed = [&](const SpanSet& pair) {
        strips.fixed = pair;
        bestSpan(strips, scratch, span, score);
        return !overlap ||
               bestAllowedSpan(strips, spanLimitFor(*overlap, true, spanLo(pair.startSpan), spanLo(pair.endSpan)), span,
                               score);
    };
    auto settle = [&](SpanSet& pair) {
        if (!overlap) return Settled::accept;
        if (spanLo(pair.startSpan) > spanHi(pair.endSpan)) return Settled::drop;  // holds no y range
        const double unconstrained = pair.bound;
        if (!bestAllowed(pair)) return Settled::drop;
        if (score == unconstrained) return Settled::accept;
        pair.bound = score;
        return Settled::requeue;
    };
    std::int64_t iterations = 0;
    const std::optional<SpanSet> best =
        iessBestFirst(image, scoreCandidate, settle, iterations, stopBelow, queue, &threads, prepare, strips.stop);
    if (!best) return std::nullopt;
    const SpanSet& current = *best;
    bestAllowed(current);  // timed: the series reads the clock once this returns
    return Found{current.bound, {span[0], spanLo(current.startSpan), span[1], spanHi(current.endSpan)}, iterations};
}

}  // namespace

void iessSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit) {
    CandidateQueue<IessCandidate> queue;
    spanSeries(image, scoring, options, emit, image.extentX, true, true,
               [&](auto& strips, SpanSearchScratch& scratch, SearchThreads& threads, const PointImage& reduced,
                   double below, const OverlapLimit* overlap) {
                   return iessOver(reduced, strips, scratch, below, overlap, queue, threads);
               });
}

std::uint64_t iessBytes(const PointImage& image, const BinFacts& facts) {
    return spanStripsBytes(image, facts, image.extentX, true) + spanSearchScratchBytes(image.extentX);
}

// Every thread but the loop's own sweeps a copy of the strips with its own scratch.
std::uint64_t iessThreadBytes(const PointImage& image, const BinFacts& facts, int threads) {
    if (threads <= 1) return 0;
    return static_cast<std::uint64_t>(threads - 1) * iessBytes(image, facts) +
           static_cast<std::uint64_t>(threads) * threadStackAndRoundBytes;
}

}  // namespace quadseek
