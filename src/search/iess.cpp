#include "search/iess.h"

#include "report/clock.h"
#include "report/peak_memory.h"
#include "report/result_line.h"
#include "search/best_span.h"
#include "search/candidate_queue.h"

int iessSplitChoice(const SpanSet& set) { return spanWidth(set.startSpan) < spanWidth(set.endSpan) ? 1 : 0; }

ResultLine searchIess(const PointImage& image, Scoring& scoring) {
    const std::int64_t start = nowMicroseconds();
    StripSearch strip;
    if (packedStripsApply(image, scoring)) setUpPackedStrips(strip, image, scoring, image.extentX);
    else setUpStripSearch(strip, image, image.extentX);
    strip.sweepX = 1;
    SpanSearchScratch scratch;
    allocSpanSearchScratch(scratch, image.extentX);

    int span[2];
    double score;
    auto scoreCandidate = [&](SpanSet& set) {
        if (spanLo(set.startSpan) > spanHi(set.endSpan)) {
            set.bound = worstScore;  // holds no y range
            return;
        }
        strip.fixed = set;
        bestSpan(image, strip, scoring, scratch, span, score);
        set.bound = score;
    };

    SpanSet current{};
    current.startSpan = current.endSpan = packSpan(0, image.extentY - 1);
    scoreCandidate(current);

    CandidateQueue<SpanSet> queue;
    std::int64_t iterations = 0;
    // Ends on any bounds, NaN included: each pass pops a node of the finite split tree, children are
    // strictly narrower so none is pushed twice, and two pushes per pop keep the queue from emptying.
    while (spanWidth(current.startSpan) > 0 || spanWidth(current.endSpan) > 0) {
        SpanSet lower = current, upper = current;
        PackedSpan& lowerSpan = iessSplitChoice(current) ? lower.endSpan : lower.startSpan;
        PackedSpan& upperSpan = iessSplitChoice(current) ? upper.endSpan : upper.startSpan;
        const int lo = spanLo(lowerSpan), hi = spanHi(lowerSpan), mid = (lo + hi) / 2;
        lowerSpan = packSpan(lo, mid);
        upperSpan = packSpan(mid + 1, hi);
        scoreCandidate(lower);
        queue.push(lower);
        scoreCandidate(upper);
        queue.push(upper);
        current = queue.top();
        queue.pop();
        ++iterations;
    }

    strip.fixed = current;
    bestSpan(image, strip, scoring, scratch, span, score);
    const std::int64_t end = nowMicroseconds();
    return ResultLine{current.bound, span[0], spanLo(current.startSpan), span[1], spanHi(current.endSpan),
                    elapsedBetween(start, end), peakWorkingSetBytes(), iterations};
}

void runIess(const PointImage& image, Scoring& scoring, std::ostream& out) {
    printResultLine(out, searchIess(image, scoring));
}
