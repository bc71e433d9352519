#include "search/exhaustive.h"

#include "report/clock.h"
#include "report/peak_memory.h"
#include "report/result_line.h"
#include "search/best_span.h"

ResultLine searchExhaustive(const PointImage& image, Scoring& scoring) {
    const std::int64_t start = nowMicroseconds();
    StripSearch strip;
    if (packedStripsApply(image, scoring)) setUpPackedStrips(strip, image, scoring, image.extentX);
    else setUpStripSearch(strip, image, image.extentX);
    strip.sweepX = 1;
    SpanSearchScratch scratch;
    allocSpanSearchScratch(scratch, image.extentX);

    double best = worstScore;
    int bestX[2] = {0, 0}, bestI = 0, bestJ = 0;
    std::int64_t count = 0;  // up to 65536 * 65537 / 2 pairs: beyond an int
    for (int i = 0; i < image.extentY; ++i) {
        for (int j = i; j < image.extentY; ++j) {
            strip.fixed.startSpan = singleSpan(i);
            strip.fixed.endSpan = singleSpan(j);
            int span[2];
            double score;
            bestSpan(image, strip, scoring, scratch, span, score);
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

void runExhaustive(const PointImage& image, Scoring& scoring, std::ostream& out) {
    printResultLine(out, searchExhaustive(image, scoring));
}
