#include "search/ess.h"

#include "report/clock.h"
#include "report/peak_memory.h"
#include "report/result_line.h"
#include "scoring/bin_grids.h"
#include "scoring/integral_histogram.h"

namespace {

PackedSpan& interval(BoxSet& set, int which) {
    switch (which) {
        case 0: return set.x1;
        case 1: return set.x2;
        case 2: return set.y1;
        default: return set.y2;
    }
}

}  // namespace

int essSplitChoice(const BoxSet& set) {
    const int widths[4] = {spanWidth(set.x1), spanWidth(set.x2), spanWidth(set.y1), spanWidth(set.y2)};
    int which = 0;
    for (int i = 1; i < 4; ++i)
        if (widths[i] > widths[which]) which = i;
    return which;
}

void essSplit(const BoxSet& set, int which, BoxSet& lower, BoxSet& upper) {
    lower = set;
    upper = set;
    const PackedSpan span = interval(lower, which);
    const int lo = spanLo(span), hi = spanHi(span);
    const int mid = (lo + hi) / 2;
    interval(lower, which) = packSpan(lo, mid);
    interval(upper, which) = packSpan(mid + 1, hi);
}

namespace {

// bound(set) scores one set; boundPair(lower, upper) scores both children of a split.
template <class Bound, class BoundPair>
ResultLine essLoop(const PointImage& image, const Bound& bound, const BoundPair& boundPair, std::int64_t start) {
    std::int64_t iterations = 0;
    const BoxSet current = essBestFirst(image, bound, boundPair, iterations);
    const std::int64_t end = nowMicroseconds();
    return ResultLine{current.bound, spanLo(current.x1), spanLo(current.y1), spanHi(current.x2), spanHi(current.y2),
                      elapsedBetween(start, end), peakWorkingSetBytes(), iterations};
}

}  // namespace

bool binGridsApply(const PointImage& image, const Scoring& scoring) {
    return scoring.targets != nullptr && scoring.table.rowStart.size() == static_cast<std::size_t>(image.numBins);
}

ResultLine searchEss(const PointImage& image, Scoring& scoring) {
    const std::int64_t start = nowMicroseconds();
    if (binGridsApply(image, scoring)) {
        BinGrids grids;
        buildBinGrids(grids, image, scoring);
        return essLoop(
            image, [&](const BoxSet& set) { return gridBoxSetBound(set, grids); },
            [&](BoxSet& lower, BoxSet& upper) { gridBoxSetBounds(lower, upper, grids, lower.bound, upper.bound); },
            start);
    }
    IntegralHistogram histogram;
    buildIntegralHistogram(histogram, image);
    auto bound = [&](const BoxSet& set) { return boxSetBound(set, histogram, scoring); };
    return essLoop(
        image, bound,
        [&](BoxSet& lower, BoxSet& upper) {
            lower.bound = bound(lower);
            upper.bound = bound(upper);
        },
        start);
}

void runEss(const PointImage& image, Scoring& scoring, std::ostream& out) {
    printResultLine(out, searchEss(image, scoring));
}
