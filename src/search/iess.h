#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "input/point_image.h"
#include "report/result_line.h"
#include "scoring/scoring.h"
#include "scoring/span_strips.h"
#include "search/box_series.h"
#include "search/candidate_queue.h"

// Which span of a y-interval candidate a split halves: the end when it is wider, else the start.
enum class IessSplit { start, end };
IessSplit iessSplitChoice(const SpanSet& set);

// The best-first loop over y-interval candidates: score(set) sets a candidate's bound. Splits the
// best candidate until it fixes one top and one bottom row and returns it, or nothing once the
// best bound falls below stopBelow (only the top is tested); `iterations` counts the splits.
// Ends on any bounds, NaN included: each pass pops a node of the finite split tree, children are
// strictly narrower so none is pushed twice, and two pushes per pop keep the queue from emptying.
template <class Score>
std::optional<SpanSet> iessBestFirst(const PointImage& image, const Score& score, std::int64_t& iterations,
                                     double stopBelow = -std::numeric_limits<double>::infinity()) {
    SpanSet current{};
    current.startSpan = current.endSpan = packSpan(0, image.extentY - 1);
    score(current);
    CandidateQueue<SpanSet> queue;
    iterations = 0;
    while (spanWidth(current.startSpan) > 0 || spanWidth(current.endSpan) > 0) {
        if (current.bound < stopBelow) return std::nullopt;
        SpanSet lower = current, upper = current;
        const bool end = iessSplitChoice(current) == IessSplit::end;
        PackedSpan& lowerSpan = end ? lower.endSpan : lower.startSpan;
        PackedSpan& upperSpan = end ? upper.endSpan : upper.startSpan;
        const int lo = spanLo(lowerSpan), hi = spanHi(lowerSpan), mid = (lo + hi) / 2;
        lowerSpan = packSpan(lo, mid);
        upperSpan = packSpan(mid + 1, hi);
        score(lower);
        queue.push(lower);
        score(upper);
        queue.push(upper);
        current = queue.top();
        queue.pop();
        ++iterations;
    }
    if (current.bound < stopBelow) return std::nullopt;
    return current;
}

// Branch-and-bound over the two y intervals, each candidate bounded by its best x span.
ResultLine searchIess(const PointImage& image, const Scoring& scoring);
void iessSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit);
std::uint64_t iessBytes(const PointImage& image, const BinFacts& facts);
