#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "input/point_image.h"
#include "scoring/scoring.h"
#include "search/box_series.h"
#include "search/candidate_queue.h"
#include "search/result_line.h"
#include "search/speculation.h"
#include "spans/span_strips.h"

namespace quadseek {

// Which span of a y-interval candidate a split halves: the end when it is wider, else the start.
enum class IessSplit { start, end };
IessSplit iessSplitChoice(const SpanSet& set);

// What becomes of a candidate that fixes one top and one bottom row: its bound is the score of the
// best x span for the pair; under an overlap limit that span may be forbidden, and the pair's best
// allowed span scores less (requeue, with that score as its bound) or there is none (drop).
enum class Settled { accept, requeue, drop };

struct IessCandidate : SpanSet {
    bool settled = false;  // its bound is the score of its best allowed span
};

// The best-first loop over y-interval candidates: score(set) sets a candidate's bound, settle(set)
// decides on a candidate of one row pair. Splits the best candidate until it is an accepted row
// pair and returns it, or nothing once the best bound falls below stopBelow (only the top is
// tested) or no pair is left; `iterations` counts the splits.
// Ends on any bounds, NaN included: each pass pops a node of the finite split tree (children are
// strictly narrower, so none is pushed twice) or settles a pair, which happens once per pair.
// `queue` is cleared first; a series reuses one for every search.
inline SetKey keyOf(const SpanSet& set) { return {static_cast<std::uint64_t>(set.startSpan) << 32 | set.endSpan, 0}; }

// With threads (null or one: none), scoreOn(set, worker) scores a candidate on thread `worker`
// (0: the loop's own) and may run on several at once; prepare() is called once, before the
// threads first score, to give each its own scratch.
template <class ScoreOn, class Settle, class Prepare>
std::optional<SpanSet> iessBestFirst(const PointImage& image, const ScoreOn& scoreOn, const Settle& settle,
                                     std::int64_t& iterations, double stopBelow, CandidateQueue<IessCandidate>& queue,
                                     SearchThreads* threads, const Prepare& prepare, StopRequest* stop = nullptr) {
    queue.clear();
    const std::int64_t start = nowMicroseconds();
    const std::int64_t work = threads && threads->parallel() ? threadMicroseconds() : 0;
    IessCandidate current{};
    current.startSpan = current.endSpan = packSpan(0, image.extentY - 1);
    scoreOn(static_cast<SpanSet&>(current), 0);
    auto expand = [&](const IessCandidate& set, Expansion<IessCandidate>& e, int worker) {
        IessCandidate lower, upper;
        halveSpanSet(set, lower, upper);
        scoreOn(static_cast<SpanSet&>(lower), worker);
        scoreOn(static_cast<SpanSet&>(upper), worker);
        e.child[0] = lower;
        e.child[1] = upper;
        e.count = 2;
    };
    auto splittable = [&](const IessCandidate& set) {
        return !(set.bound < stopBelow) && (spanWidth(set.startSpan) != 0 || spanWidth(set.endSpan) != 0);
    };
    auto key = [](const IessCandidate& set) { return keyOf(static_cast<const SpanSet&>(set)); };
    using Speculating = Speculation<IessCandidate, decltype(key), decltype(splittable), decltype(expand)>;
    std::optional<Speculating> speculation;
    iterations = 0;
    for (;;) {
        checkStop(stop);
        if (current.bound < stopBelow) return std::nullopt;
        if (spanWidth(current.startSpan) == 0 && spanWidth(current.endSpan) == 0) {
            const Settled fate = current.settled ? Settled::accept : settle(static_cast<SpanSet&>(current));
            if (fate == Settled::accept) return static_cast<SpanSet>(current);
            if (fate == Settled::requeue) {
                current.settled = true;
                queue.push(current);
            }
        } else {
            if (!speculation && threads &&
                threads->starting(iterations, start, work, false) == SearchThreads::Start::handOut) {
                prepare();
                speculation.emplace(threads->workers(), key, splittable, expand,
                                    SearchThreads::splitMicroseconds(iterations, start), threads->window());
            }
            Expansion<IessCandidate> children;
            if (speculation) speculation->children(current, queue, children);
            else expand(current, children, 0);
            queue.push(children.child[0]);
            queue.push(children.child[1]);
            ++iterations;
        }
        if (queue.empty()) return std::nullopt;
        current = queue.top();
        queue.pop();
    }
}

template <class Score, class Settle>
std::optional<SpanSet> iessBestFirst(const PointImage& image, const Score& score, const Settle& settle,
                                     std::int64_t& iterations, double stopBelow, CandidateQueue<IessCandidate>& queue) {
    return iessBestFirst(
        image, [&](SpanSet& set, int) { score(set); }, settle, iterations, stopBelow, queue, nullptr, [] {});
}

// Without an overlap limit every row pair is accepted.
template <class Score>
std::optional<SpanSet> iessBestFirst(const PointImage& image, const Score& score, std::int64_t& iterations,
                                     double stopBelow = -std::numeric_limits<double>::infinity()) {
    CandidateQueue<IessCandidate> queue;
    return iessBestFirst(
        image, score, [](SpanSet&) { return Settled::accept; }, iterations, stopBelow, queue);
}

// Branch-and-bound over the two y intervals, each candidate bounded by its best x span.
void iessSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit);
std::uint64_t iessBytes(const PointImage& image, const BinFacts& facts);
std::uint64_t iessThreadBytes(const PointImage& image, const BinFacts& facts, int threads);

}  // namespace quadseek
