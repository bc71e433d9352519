#include "search/exhaustive.h"

#include "report/clock.h"
#include "report/peak_memory.h"
#include "search/allowed_span.h"
#include "search/best_span.h"
#include "search/box_series.h"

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

template <class Counts>
std::optional<ResultLine> exhaustiveOver(const PointImage& image, SpanStrips<Counts>& strips,
                                         SpanSearchScratch& scratch, std::int64_t start, const OverlapLimit* overlap) {
    strips.sweepX = 1;
    PairBest best;
    std::int64_t count = 0;  // up to 65536 * 65537 / 2 pairs: beyond an int
    for (int i = 0; i < image.extentY; ++i) {
        for (int j = i; j < image.extentY; ++j) {
            checkStop(strips.stop);
            strips.fixed.startSpan = singleSpan(i);
            strips.fixed.endSpan = singleSpan(j);
            int span[2];
            double score;
            bestSpan(strips, scratch, span, score);
            if (overlap) {
                takeAllowed(strips, *overlap, i, j, span, score, best);
            } else if (score > best.score || count == 0) {
                // The first pair's box stands when no pair ever scores above worstScore.
                if (score > best.score) best.score = score;
                best = PairBest{best.score, {span[0], span[1]}, i, j, true};
            }
            ++count;
        }
    }
    if (!best.found) return std::nullopt;
    const std::int64_t end = nowMicroseconds();
    return ResultLine{best.score, best.x[0], best.i, best.x[1], best.j, elapsedBetween(start, end),
                      peakWorkingSetBytes(), count};
}

}  // namespace

void exhaustiveSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                      const LineSink& emit) {
    const std::int64_t start = nowMicroseconds();
    withSpanStrips(image, scoring, image.extentX, false, [&](auto& strips) {
        SpanSearchScratch scratch = spanSearchScratch(image.extentX);
        boxSeries([&](const PointImage& reduced, double, std::int64_t from, const OverlapLimit* overlap) {
                      return exhaustiveOver(reduced, strips, scratch, from, overlap);
                  },
                  [&](const PointImage&, const ImageBox& box) { removePoints(strips.points, box); }, image, scoring.bins.clampBoundHolds, options, start,
                  emit);
        return 0;
    });
}

ResultLine searchExhaustive(const PointImage& image, const Scoring& scoring) {
    ResultLine line{};
    exhaustiveSeries(image, scoring, SeriesOptions{}, [&](const ResultLine& found) { line = found; });
    return line;
}

std::uint64_t exhaustiveBytes(const PointImage& image, const BinFacts& facts) {
    return spanStripsBytes(image, facts, image.extentX, false) + spanSearchScratchBytes(image.extentX);
}
