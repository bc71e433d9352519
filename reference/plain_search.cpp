/*
 * Runs four searches for a high-scoring box in a point image and reports each as a ResultLine with
 * score, corners, elapsed time, peak memory and iteration count. searchEss splits sets of boxes
 * and bounds them from an integral histogram. The other three hold a span, or a set of spans, on
 * one axis and call bestSpan, which rebuilds the strips and picks the best span on the other axis
 * with SMAWK. They share one StripSearch and one scratch for the whole search, and strip.sweepX
 * and strip.fixed must be set before each bestSpan call. The Scoring passed in must already be
 * prepared.
 */
#include "reference/plain_search.h"

#include <algorithm>
#include <unordered_set>

#include "reference/plain_smawk.h"
#include "search/candidate_queue.h"
#include "search/ess.h"
#include "search/iess.h"
#include "support/clock.h"
#include "support/peak_memory.h"

using namespace quadseek;

namespace reference {

// The sizes cover the tails that smawkRowMaxima writes behind its inputs. For n = 8 the rows take
// 8 + 4 + 2 + 1 = 15 of 25 ints, and the columns at most 8 + 8 + 4 + 2 + 1 = 23 of 33. bestEnd and
// bestScore are indexed by row coordinate, so n entries do.
void allocSpanSearchScratch(SpanSearchScratch& scratch, int n) {
    const std::size_t size = static_cast<std::size_t>(n);
    scratch.rows.assign(3 * size + 1, 0);
    scratch.cols.assign(4 * size + 1, 0);
    scratch.bestEnd.assign(size, 0);
    scratch.bestScore.assign(size, 0.0);
}

// The sweep extent must be at least 1, because bestScore[0] is read without a check, and scratch
// must have been allocated for at least that extent.
void bestSpan(const PointImage& image, StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch, int span[2],
              double& score) {
    const int n = sweepExtent(strip);
    // Must come before the scoring below: spanScore reads the strips, and they depend on the fixed
    // spans and sweep direction now in strip.
    buildStrips(image, strip);
    // Refilled on each call: SMAWK writes behind the first n entries, and searchArcs alternates
    // between two extents, so a longer sweep can find leftovers of a shorter one here.
    for (int i = 0; i < n; ++i)
        scratch.rows[static_cast<std::size_t>(i)] = scratch.cols[static_cast<std::size_t>(i)] = i;
    // Rows are span starts and columns are span ends. The matrix is square, so SMAWK can also ask
    // for pairs whose end lies before their start.
    auto entry = [&](int s, int e) { return spanScore(strip, s, e, scoring); };
    smawkRowMaxima(scratch.rows.data(), n, scratch.cols.data(), n, entry, scratch.bestEnd.data(),
                   scratch.bestScore.data());
    score = scratch.bestScore[0];
    int s = 0;
    for (int i = 1; i < n; ++i) {
        // Strictly greater, so the smallest start wins a tie: scores 2, 5, 5 give s = 1.
        if (scratch.bestScore[static_cast<std::size_t>(i)] > score) {
            score = scratch.bestScore[static_cast<std::size_t>(i)];
            s = i;
        }
    }
    span[0] = s;
    span[1] = scratch.bestEnd[static_cast<std::size_t>(s)];
}

ResultLine searchEss(const PointImage& image, Scoring& scoring) {
    const std::int64_t start = nowMicroseconds();
    IntegralHistogram histogram;
    buildIntegralHistogram(histogram, image);

    BoxSet current{};
    // The first set spans the whole image on all four edges, so it contains each possible box.
    current.x1 = current.x2 = packSpan(0, image.extentX - 1);
    current.y1 = current.y2 = packSpan(0, image.extentY - 1);
    current.bound = boxSetBound(current, histogram, scoring);

    CandidateQueue<BoxSet> queue;
    std::int64_t iterations = 0;
    // Taking the first single box from the queue as the answer relies on top() giving the highest
    // bound and on no set's bound being below the score of a box inside it.
    while (!isSingleBox(current)) {
        BoxSet lower, upper;
        essSplit(current, essSplitChoice(current), lower, upper);
        lower.bound = boxSetBound(lower, histogram, scoring);
        queue.push(lower);
        upper.bound = boxSetBound(upper, histogram, scoring);
        queue.push(upper);
        // Both halves are pushed before this, so the queue cannot be empty here.
        current = queue.top();
        queue.pop();
        ++iterations;
    }

    const std::int64_t end = nowMicroseconds();
    return ResultLine{current.bound,      spanLo(current.x1),         spanLo(current.y1),    spanHi(current.x2),
                      spanHi(current.y2), elapsedBetween(start, end), peakWorkingSetBytes(), iterations};
}

namespace {

// Turns the held span into two one-value spans, so the strips describe exactly that span and not a
// range of them, then sweeps the other axis.
void stepAlong(int sweepX, const int fixedSpan[2], const PointImage& image, StripSearch& strip, Scoring& scoring,
               SpanSearchScratch& scratch, int span[2], double& score) {
    strip.sweepX = sweepX;
    strip.fixed.startSpan = singleSpan(fixedSpan[0]);
    strip.fixed.endSpan = singleSpan(fixedSpan[1]);
    bestSpan(image, strip, scoring, scratch, span, score);
}

// Packs both ends into one key, start in the high half: {2, 5} gives 2 * 2^32 + 5. Going through
// uint32_t keeps a negative end from spreading its sign bits over the start.
std::uint64_t spanKey(const int span[2]) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(span[0])) << 32 | static_cast<std::uint32_t>(span[1]);
}

std::int64_t alternate(int firstSweepX, const PointImage& image, StripSearch& strip, Scoring& scoring,
                       SpanSearchScratch& scratch, int firstSpan[2], int secondSpan[2], double& firstScore,
                       double& secondScore) {
    // The first step sweeps the first axis, so the span held for it lies on the other one and
    // begins as that axis's full extent.
    secondSpan[0] = 0;
    secondSpan[1] = (firstSweepX ? image.extentY : image.extentX) - 1;
    std::unordered_set<std::uint64_t> started;
    std::int64_t iterations = 0;
    for (;;) {
        ++iterations;
        started.insert(spanKey(secondSpan));
        stepAlong(firstSweepX, secondSpan, image, strip, scoring, scratch, firstSpan, firstScore);
        stepAlong(1 - firstSweepX, firstSpan, image, strip, scoring, scratch, secondSpan, secondScore);
        // Written as a negation so that a NaN score also ends the loop, as does a gain of 1e-10 or
        // less within this pass.
        if (!(secondScore - firstScore > 1e-10)) break;
        // A span that has already started a pass would only repeat it. As there are finitely many
        // spans, this also bounds the loop.
        if (started.count(spanKey(secondSpan))) break;
    }
    return iterations;
}

}  // namespace

ResultLine searchArcs(const PointImage& image, Scoring& scoring) {
    StripSearch strip;
    // One strip and one scratch serve sweeps along both axes, so they are sized for the longer
    // one.
    setUpStripSearch(strip, image, std::max(image.extentX, image.extentY));
    SpanSearchScratch scratch;
    allocSpanSearchScratch(scratch, std::max(image.extentX, image.extentY));

    const std::int64_t start = nowMicroseconds();
    int xSpan1[2], ySpan1[2], xSpan2[2], ySpan2[2];
    double score1, score2, sx, sy;
    const std::int64_t iterations1 = alternate(1, image, strip, scoring, scratch, xSpan1, ySpan1, sx, sy);
    score1 = sy;
    const std::int64_t iterations2 = alternate(0, image, strip, scoring, scratch, ySpan2, xSpan2, sy, sx);
    score2 = sy;
    const std::int64_t end = nowMicroseconds();

    // On equal scores the second run, which sweeps y first, is reported.
    const bool first = score1 > score2;
    const int* xSpan = first ? xSpan1 : xSpan2;
    const int* ySpan = first ? ySpan1 : ySpan2;
    return ResultLine{first ? score1 : score2,
                      xSpan[0],
                      ySpan[0],
                      xSpan[1],
                      ySpan[1],
                      elapsedBetween(start, end),
                      peakWorkingSetBytes(),
                      iterations1 + iterations2};
}

ResultLine searchExhaustive(const PointImage& image, Scoring& scoring) {
    const std::int64_t start = nowMicroseconds();
    StripSearch strip;
    setUpStripSearch(strip, image, image.extentX);
    strip.sweepX = 1;
    SpanSearchScratch scratch;
    allocSpanSearchScratch(scratch, image.extentX);

    double best = worstScore;
    int bestX[2] = {0, 0}, bestI = 0, bestJ = 0;
    std::int64_t count = 0;
    // Visits each y span once, extentY * (extentY + 1) / 2 in all: 10 for a height of 4. That
    // number is reported as the iteration count.
    for (int i = 0; i < image.extentY; ++i) {
        for (int j = i; j < image.extentY; ++j) {
            strip.fixed.startSpan = singleSpan(i);
            strip.fixed.endSpan = singleSpan(j);
            int span[2];
            double score;
            bestSpan(image, strip, scoring, scratch, span, score);
            // The first pair is recorded whatever it scores, so the reported box comes from a real
            // sweep even when no score exceeds worstScore.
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

ResultLine searchIess(const PointImage& image, Scoring& scoring) {
    const std::int64_t start = nowMicroseconds();
    StripSearch strip;
    setUpStripSearch(strip, image, image.extentX);
    strip.sweepX = 1;
    SpanSearchScratch scratch;
    allocSpanSearchScratch(scratch, image.extentX);

    int span[2];
    double score;
    auto scoreCandidate = [&](SpanSet& set) {
        // No start in the set is at or before an end, as with starts 5..7 and ends 2..4, so the
        // set holds no valid span and the sweep is skipped.
        if (spanLo(set.startSpan) > spanHi(set.endSpan)) {
            set.bound = worstScore;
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
    while (spanWidth(current.startSpan) > 0 || spanWidth(current.endSpan) > 0) {
        SpanSet lower = current, upper = current;
        // Both halves ask the choice of the same unsplit set, so they divide the same side. 0..9
        // becomes 0..4 and 5..9. The chosen side must hold more than one value, or the upper half
        // would come out reversed.
        PackedSpan& lowerSpan = iessSplitChoice(current) == IessSplit::end ? lower.endSpan : lower.startSpan;
        PackedSpan& upperSpan = iessSplitChoice(current) == IessSplit::end ? upper.endSpan : upper.startSpan;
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

    // Candidates carry their bound but not their x span, and strip and span still belong to the
    // last one scored. The sweep is therefore repeated for the winner to recover its x span.
    strip.fixed = current;
    bestSpan(image, strip, scoring, scratch, span, score);
    const std::int64_t end = nowMicroseconds();
    return ResultLine{current.bound,
                      span[0],
                      spanLo(current.startSpan),
                      span[1],
                      spanHi(current.endSpan),
                      elapsedBetween(start, end),
                      peakWorkingSetBytes(),
                      iterations};
}

ResultLine searchPlain(int algorithm, const PointImage& image, Scoring& scoring) {
    switch (algorithm) {
        case 0: return searchEss(image, scoring);
        case 1: return searchArcs(image, scoring);
        case 2: return searchExhaustive(image, scoring);
        // Numbers other than 0 to 2 all end up here, so callers must check the range first, as
        // main does.
        default: return searchIess(image, scoring);
    }
}

}  // namespace reference
