#include "search/exhaustive.h"

#include "report/clock.h"
#include "report/peak_memory.h"
#include "search/best_span.h"
#include "search/box_series.h"

namespace {

template <class Counts>
ResultLine exhaustiveOver(const PointImage& image, SpanStrips<Counts>& strips, SpanSearchScratch& scratch,
                          std::int64_t start) {
    strips.sweepX = 1;
    double best = worstScore;
    int bestX[2] = {0, 0}, bestI = 0, bestJ = 0;
    std::int64_t count = 0;  // up to 65536 * 65537 / 2 pairs: beyond an int
    for (int i = 0; i < image.extentY; ++i) {
        for (int j = i; j < image.extentY; ++j) {
            strips.fixed.startSpan = singleSpan(i);
            strips.fixed.endSpan = singleSpan(j);
            int span[2];
            double score;
            bestSpan(strips, scratch, span, score);
            // The first pair's box stands when no pair ever scores above worstScore.
            if (score > best || count == 0) {
                if (score > best) best = score;
                bestX[0] = span[0];
                bestX[1] = span[1];
                bestI = i;
                bestJ = j;
            }
            ++count;
        }
    }
    const std::int64_t end = nowMicroseconds();
    return ResultLine{best, bestX[0], bestI, bestX[1], bestJ, elapsedBetween(start, end), peakWorkingSetBytes(), count};
}

}  // namespace

void exhaustiveSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                      const LineSink& emit) {
    const std::int64_t start = nowMicroseconds();
    withSpanStrips(image, scoring, image.extentX, false, [&](auto& strips) {
        SpanSearchScratch scratch = spanSearchScratch(image.extentX);
        boxSeries([&](const PointImage& reduced, double, std::int64_t from) {
                      return std::optional<ResultLine>(exhaustiveOver(reduced, strips, scratch, from));
                  },
                  [&](const ImageBox& box) { removePoints(strips.points, box); }, image, scoring, options, start,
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
