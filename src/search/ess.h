#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "input/point_image.h"
#include "report/result_line.h"
#include "scoring/box_set.h"
#include "scoring/ess_layout.h"
#include "scoring/scoring.h"
#include "search/box_series.h"
#include "search/candidate_queue.h"
#include "search/overlap_limit.h"

// Which interval a split halves: the widest, the first of x1, x2, y1, y2 among equal widths.
BoxCorner essSplitChoice(const BoxSet& set);

// Lower and upper halves of the chosen interval, the other intervals copied.
void essSplit(const BoxSet& set, BoxCorner which, BoxSet& lower, BoxSet& upper);

// Where the best-first loop may end before a single box: when the best bound falls below
// stopBelow (no box then reaches it; only the top is tested, so nothing else changes), or after
// `most` iterations (for benchmarks). With an overlap limit, a set that holds no box or all of
// whose boxes it forbids is dropped unscored, and a single box it forbids is passed over.
struct EssLimits {
    double stopBelow = -std::numeric_limits<double>::infinity();
    std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const OverlapLimit* overlap = nullptr;
};

inline ImageBox boxOf(const BoxSet& single) {
    return {spanLo(single.x1), spanLo(single.y1), spanHi(single.x2), spanHi(single.y2)};
}

// The best-first loop: bound(set) scores one set, boundPair(lower, upper) both children of a split.
// Splits the best set until it is a single box that the limits allow (or `most` iterations are
// done) and returns that set, or nothing when the best bound fell below limits.stopBelow or no box
// is allowed; `iterations` counts the splits.
// Ends on any bounds, NaN included: each step pops one node of the finite split tree (children are
// strictly narrower, so none is pushed twice); without an overlap limit it pushes two, so the
// queue never empties.
template <class Bound, class BoundPair>
std::optional<BoxSet> essBestFirst(const PointImage& image, const Bound& bound, const BoundPair& boundPair,
                                   std::int64_t& iterations, const EssLimits& limits = {}) {
    BoxSet current{};
    current.x1 = current.x2 = packSpan(0, image.extentX - 1);
    current.y1 = current.y2 = packSpan(0, image.extentY - 1);
    current.bound = bound(current);

    CandidateQueue<BoxSet> queue;
    iterations = 0;
    for (;;) {
        if (current.bound < limits.stopBelow) return std::nullopt;
        if (isSingleBox(current)) {
            if (!limits.overlap || (!holdsNoBox(current) && allowed(*limits.overlap, boxOf(current)))) return current;
            if (queue.empty()) return std::nullopt;
            current = queue.top();
            queue.pop();
            continue;
        }
        if (iterations >= limits.most) return current;
        BoxSet lower, upper;
        essSplit(current, essSplitChoice(current), lower, upper);
        const bool keepLower = !limits.overlap || (!holdsNoBox(lower) && !allDisallowed(*limits.overlap, lower));
        const bool keepUpper = !limits.overlap || (!holdsNoBox(upper) && !allDisallowed(*limits.overlap, upper));
        if (keepLower && keepUpper) boundPair(lower, upper);
        else if (keepLower) lower.bound = bound(lower);
        else if (keepUpper) upper.bound = bound(upper);
        if (keepLower) queue.push(lower);
        if (keepUpper) queue.push(upper);
        if (queue.empty()) return std::nullopt;
        current = queue.top();
        queue.pop();
        ++iterations;
    }
}

// The counts ESS bounds with: the layout planEssLayout picks for the image, and the points grouped
// by bin when keepPoints (to take a box's points out of the layout later).
struct EssCounts {
    BinPoints points;
    EssLayout layout;
};
EssCounts buildEssCounts(const PointImage& image, const Scoring& scoring, bool keepPoints);

// Best-first branch-and-bound over box sets, bounded over the layout planEssLayout picks.
ResultLine searchEss(const PointImage& image, const Scoring& scoring);
void essSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit);
std::uint64_t essBytes(const PointImage& image, const BinFacts& facts);
