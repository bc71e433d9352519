#include "search/arcs.h"

#include <algorithm>
#include <unordered_set>

#include "report/clock.h"
#include "report/peak_memory.h"
#include "report/result_line.h"

namespace {

// The last step along one axis: a step is a pure function of its axis and fixed span.
struct LastStep {
    bool valid = false;
    int fixed[2] = {0, 0};
    int span[2] = {0, 0};
    double score = 0.0;
};

// A run that settles repeats its previous step along an axis (same fixed span); that step's result
// is reused rather than searched again.
void stepAlong(int sweepX, const int fixedSpan[2], const PointImage& image, StripSearch& strip, Scoring& scoring,
               SpanSearchScratch& scratch, LastStep& last, int span[2], double& score) {
    if (last.valid && last.fixed[0] == fixedSpan[0] && last.fixed[1] == fixedSpan[1]) {
        span[0] = last.span[0];
        span[1] = last.span[1];
        score = last.score;
        return;
    }
    strip.sweepX = sweepX;
    strip.fixed.startSpan = singleSpan(fixedSpan[0]);
    strip.fixed.endSpan = singleSpan(fixedSpan[1]);
    bestSpan(image, strip, scoring, scratch, span, score);
    last = LastStep{true, {fixedSpan[0], fixedSpan[1]}, {span[0], span[1]}, score};
}

std::uint64_t spanKey(const int span[2]) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(span[0])) << 32 |
           static_cast<std::uint32_t>(span[1]);
}

// A run alternates (first axis, second axis) from the full extent of the second axis. With negative
// targets the span scores need not be monotone and a run can cycle, so it also stops when the span it
// would start from has already started one of its iterations: there are finitely many spans.
std::int64_t alternate(int firstSweepX, const PointImage& image, StripSearch& strip, Scoring& scoring,
                       SpanSearchScratch& scratch, int firstSpan[2], int secondSpan[2], double& firstScore,
                       double& secondScore) {
    secondSpan[0] = 0;
    secondSpan[1] = (firstSweepX ? image.extentY : image.extentX) - 1;
    std::unordered_set<std::uint64_t> started;
    std::int64_t iterations = 0;
    LastStep lastFirst, lastSecond;
    for (;;) {
        ++iterations;
        started.insert(spanKey(secondSpan));
        stepAlong(firstSweepX, secondSpan, image, strip, scoring, scratch, lastFirst, firstSpan, firstScore);
        stepAlong(1 - firstSweepX, firstSpan, image, strip, scoring, scratch, lastSecond, secondSpan, secondScore);
        if (!(secondScore - firstScore > 1e-10)) break;
        if (started.count(spanKey(secondSpan))) break;
    }
    return iterations;
}

}  // namespace

std::int64_t arcsRunXFirst(const PointImage& image, StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch,
                           int xSpan[2], int ySpan[2], double& score) {
    double sx, sy;
    std::int64_t iterations = alternate(1, image, strip, scoring, scratch, xSpan, ySpan, sx, sy);
    score = sy;
    return iterations;
}

std::int64_t arcsRunYFirst(const PointImage& image, StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch,
                           int xSpan[2], int ySpan[2], double& score) {
    double sx, sy;
    std::int64_t iterations = alternate(0, image, strip, scoring, scratch, ySpan, xSpan, sy, sx);
    score = sy;  // the y step of the last iteration, not the x step
    return iterations;
}

ResultLine searchArcs(const PointImage& image, Scoring& scoring) {
    StripSearch strip;
    if (packedStripsApply(image, scoring)) setUpPackedStrips(strip, image, scoring, std::max(image.extentX, image.extentY));
    else setUpStripSearch(strip, image, std::max(image.extentX, image.extentY));
    SpanSearchScratch scratch;
    allocSpanSearchScratch(scratch, std::max(image.extentX, image.extentY));

    const std::int64_t start = nowMicroseconds();
    int xSpan1[2], ySpan1[2], xSpan2[2], ySpan2[2];
    double score1, score2;
    const std::int64_t iterations1 = arcsRunXFirst(image, strip, scoring, scratch, xSpan1, ySpan1, score1);
    const std::int64_t iterations2 = arcsRunYFirst(image, strip, scoring, scratch, xSpan2, ySpan2, score2);
    const std::int64_t end = nowMicroseconds();

    const bool first = score1 > score2;
    const int* xSpan = first ? xSpan1 : xSpan2;
    const int* ySpan = first ? ySpan1 : ySpan2;
    return ResultLine{first ? score1 : score2, xSpan[0], ySpan[0], xSpan[1], ySpan[1], elapsedBetween(start, end),
                    peakWorkingSetBytes(), iterations1 + iterations2};
}

void runArcs(const PointImage& image, Scoring& scoring, std::ostream& out) {
    printResultLine(out, searchArcs(image, scoring));
}
