#include "search/iess.h"

#include "report/clock.h"
#include "report/peak_memory.h"
#include "search/best_span.h"
#include "search/candidate_queue.h"

IessSplit iessSplitChoice(const SpanSet& set) {
    return spanWidth(set.startSpan) < spanWidth(set.endSpan) ? IessSplit::end : IessSplit::start;
}

namespace {

template <class Counts>
ResultLine iessOver(const PointImage& image, SpanStrips<Counts>& strips, std::int64_t start) {
    SpanSearchScratch scratch = spanSearchScratch(image.extentX);
    strips.sweepX = 1;
    int span[2];
    double score;
    auto scoreCandidate = [&](SpanSet& set) {
        if (spanLo(set.startSpan) > spanHi(set.endSpan)) {
            set.bound = worstScore;  // holds no y range
            return;
        }
        strips.fixed = set;
        bestSpan(strips, scratch, span, score);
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
        const bool end = iessSplitChoice(current) == IessSplit::end;
        PackedSpan& lowerSpan = end ? lower.endSpan : lower.startSpan;
        PackedSpan& upperSpan = end ? upper.endSpan : upper.startSpan;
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

    strips.fixed = current;
    bestSpan(strips, scratch, span, score);
    const std::int64_t end = nowMicroseconds();
    return ResultLine{current.bound, span[0], spanLo(current.startSpan), span[1], spanHi(current.endSpan),
                      elapsedBetween(start, end), peakWorkingSetBytes(), iterations};
}

}  // namespace

ResultLine searchIess(const PointImage& image, const Scoring& scoring) {
    const std::int64_t start = nowMicroseconds();
    return withSpanStrips(image, scoring, image.extentX, true,
                          [&](auto& strips) { return iessOver(image, strips, start); });
}

std::uint64_t iessBytes(const PointImage& image, const BinFacts& facts) {
    return spanStripsBytes(image, facts, image.extentX, true) + spanSearchScratchBytes(image.extentX);
}
