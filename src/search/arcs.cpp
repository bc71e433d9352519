#include "search/arcs.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <unordered_set>

#include "search/allowed_box.h"
#include "search/allowed_span.h"
#include "search/box_series.h"
#include "search/span_series.h"
#include "search/speculation.h"
#include "spans/best_span.h"

namespace quadseek {

namespace {

// The last step along one axis: a step is a pure function of its axis and fixed span.
struct LastStep {
    bool valid = false;
    int fixed[2] = {0, 0};
    int span[2] = {0, 0};
    double score = 0.0;
    bool found = true;
};

// A run's state: the strips and scratch its steps share, and the overlap limit (null: none).
template <class Counts>
struct ArcsRun {
    SpanStrips<Counts>& strips;
    SpanSearchScratch& scratch;
    const OverlapLimit* overlap;
};

// A step: the best span along one axis with the other fixed to fixedSpan, the best allowed one
// under an overlap limit (false when it allows none). A run that settles repeats its previous step
// along an axis (same fixed span); that step's result is reused rather than searched again.
template <class Counts>
bool stepAlong(int sweepX, const int fixedSpan[2], ArcsRun<Counts>& run, LastStep& last, int span[2], double& score) {
    if (last.valid && last.fixed[0] == fixedSpan[0] && last.fixed[1] == fixedSpan[1]) {
        span[0] = last.span[0];
        span[1] = last.span[1];
        score = last.score;
        return last.found;
    }
    run.strips.sweepX = sweepX;
    run.strips.fixed.startSpan = singleSpan(fixedSpan[0]);
    run.strips.fixed.endSpan = singleSpan(fixedSpan[1]);
    bestSpan(run.strips, run.scratch, span, score);
    const bool found =
        !run.overlap ||
        bestAllowedSpan(run.strips, spanLimitFor(*run.overlap, sweepX != 0, fixedSpan[0], fixedSpan[1]), span, score);
    last = LastStep{true, {fixedSpan[0], fixedSpan[1]}, {span[0], span[1]}, score, found};
    return found;
}

std::uint64_t spanKey(const int span[2]) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(span[0])) << 32 | static_cast<std::uint32_t>(span[1]);
}

// A run alternates (first axis, second axis) from the full extent of the second axis. With negative
// targets the span scores need not be monotone and a run can cycle, so it also stops when the span it
// would start from has already started one of its iterations: there are finitely many spans.
// Under an overlap limit a run can find no allowed span from its start (found false); once it has a
// box, the next step along either axis has at least that box's span, and so has a run started from
// an allowed box.
// The run starts from `from` (null: the full extent of the second axis).
template <class Counts>
std::int64_t alternate(int firstSweepX, const PointImage& image, ArcsRun<Counts>& run, const int* from,
                       int firstSpan[2], int secondSpan[2], double& firstScore, double& secondScore, bool& found) {
    secondSpan[0] = from ? from[0] : 0;
    secondSpan[1] = from ? from[1] : (firstSweepX ? image.extentY : image.extentX) - 1;
    std::unordered_set<std::uint64_t> started;
    std::int64_t iterations = 0;
    LastStep lastFirst, lastSecond;
    for (;;) {
        checkStop(run.strips.stop);
        ++iterations;
        started.insert(spanKey(secondSpan));
        found = stepAlong(firstSweepX, secondSpan, run, lastFirst, firstSpan, firstScore) &&
                stepAlong(1 - firstSweepX, firstSpan, run, lastSecond, secondSpan, secondScore);
        if (!found || !(secondScore - firstScore > 1e-10)) break;
        if (started.count(spanKey(secondSpan))) break;
    }
    return iterations;
}

// With threads the two runs go side by side.
template <class Counts>
std::optional<Found> arcsOver(const PointImage& image, ArcsRun<Counts>& run, SearchThreads& threads) {
    int xSpan1[2], ySpan1[2], xSpan2[2], ySpan2[2];
    // Each run reports the score of its last y step: the x-first run's last step, the y-first run's
    // first step of its last iteration.
    double xScore1, score1 = 0.0, score2 = 0.0, xScore2;
    bool found1 = true, found2 = true;
    // With threads the y-first run works on a copy of the strips and scratch.
    std::optional<SpanStrips<Counts>> strips;
    std::optional<SpanSearchScratch> scratch;
    std::optional<ArcsRun<Counts>> second;
    if (threads.parallel()) {
        strips.emplace(run.strips);
        scratch.emplace(run.scratch);
        second.emplace(ArcsRun<Counts>{*strips, *scratch, run.overlap});
    }
    auto both = [&](const int* fromY, const int* fromX) {
        std::int64_t iterations1 = 0, iterations2 = 0;
        if (!second) {
            iterations1 = alternate(1, image, run, fromY, xSpan1, ySpan1, xScore1, score1, found1);
            iterations2 = alternate(0, image, run, fromX, ySpan2, xSpan2, score2, xScore2, found2);
            return iterations1 + iterations2;
        }
        WorkerPool& pool = threads.workers();
        pool.start(2, [&](std::size_t which, int) {
            if (which == 0) iterations1 = alternate(1, image, run, fromY, xSpan1, ySpan1, xScore1, score1, found1);
            else iterations2 = alternate(0, image, *second, fromX, ySpan2, xSpan2, score2, xScore2, found2);
        });
        pool.finish();
        return iterations1 + iterations2;
    };
    std::int64_t iterations = both(nullptr, nullptr);
    if (!found1 && !found2 && run.overlap) {
        // Neither full strip allows a box: both runs start again from an allowed box, whose spans
        // their first steps then allow; the series ends only when no box is allowed.
        const std::optional<ImageBox> from = someAllowedBox(*run.overlap, image.extentX, image.extentY);
        if (!from) return std::nullopt;
        const int fromY[2] = {from->y1, from->y2}, fromX[2] = {from->x1, from->x2};
        iterations += both(fromY, fromX);
    }
    if (!found1 && !found2) return std::nullopt;

    const bool first = found1 && (!found2 || score1 > score2);
    const int* xSpan = first ? xSpan1 : xSpan2;
    const int* ySpan = first ? ySpan1 : ySpan2;
    return Found{first ? score1 : score2, {xSpan[0], ySpan[0], xSpan[1], ySpan[1]}, iterations};
}

}  // namespace

void arcsSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit) {
    // The rows' set-up is not timed; the overlap limit is the series' own, not kept past its box.
    spanSeries(
        image, scoring, options, emit, std::max(image.extentX, image.extentY), false, false,
        [&](auto& strips, SpanSearchScratch& scratch, SearchThreads& threads, const PointImage& reduced, double,
            const OverlapLimit* overlap) {
            ArcsRun<typename std::remove_reference_t<decltype(strips)>::CountsType> run{strips, scratch, overlap};
            return arcsOver(reduced, run, threads);
        });
}

std::uint64_t arcsThreadBytes(const PointImage& image, const BinFacts& facts, int threads) {
    return threads > 1 ? arcsBytes(image, facts) + 2 * threadStackAndRoundBytes : 0;
}

std::uint64_t arcsBytes(const PointImage& image, const BinFacts& facts) {
    const int length = std::max(image.extentX, image.extentY);
    return spanStripsBytes(image, facts, length, false) + spanSearchScratchBytes(length);
}

}  // namespace quadseek
