#include "search/ess.h"

#include <variant>

#include "report/clock.h"
#include "report/peak_memory.h"

namespace {

PackedSpan& interval(BoxSet& set, BoxCorner which) {
    switch (which) {
        case BoxCorner::xStart: return set.x1;
        case BoxCorner::xEnd: return set.x2;
        case BoxCorner::yStart: return set.y1;
        default: return set.y2;
    }
}

}  // namespace

EssLayout buildEssCounts(const PointImage& image, const Scoring& scoring) {
    // The grouped points are needed only while the layout is built.
    const BinPoints points = groupByBin(image, scoring.bins);
    return buildEssLayout(image, scoring, points, planEssLayout(image, scoring.bins, points));
}

BoxCorner essSplitChoice(const BoxSet& set) {
    const int widths[4] = {spanWidth(set.x1), spanWidth(set.x2), spanWidth(set.y1), spanWidth(set.y2)};
    int which = 0;
    for (int i = 1; i < 4; ++i)
        if (widths[i] > widths[which]) which = i;
    return static_cast<BoxCorner>(which);
}

void essSplit(const BoxSet& set, BoxCorner which, BoxSet& lower, BoxSet& upper) {
    lower = set;
    upper = set;
    const PackedSpan span = interval(lower, which);
    const int lo = spanLo(span), hi = spanHi(span);
    const int mid = (lo + hi) / 2;
    interval(lower, which) = packSpan(lo, mid);
    interval(upper, which) = packSpan(mid + 1, hi);
}

ResultLine searchEss(const PointImage& image, const Scoring& scoring) {
    const std::int64_t start = nowMicroseconds();
    const EssLayout layout = buildEssCounts(image, scoring);
    return std::visit(
        [&](const auto& counts) {
            std::int64_t iterations = 0;
            const BoxSet best = essBestFirst(
                image, [&](const BoxSet& set) { return boxSetBound(counts, set); },
                [&](BoxSet& lower, BoxSet& upper) { boxSetBounds(counts, lower, upper); }, iterations);
            const std::int64_t end = nowMicroseconds();
            return ResultLine{best.bound, spanLo(best.x1), spanLo(best.y1), spanHi(best.x2), spanHi(best.y2),
                              elapsedBetween(start, end), peakWorkingSetBytes(), iterations};
        },
        layout);
}

std::uint64_t essBytes(const PointImage& image, const BinFacts& facts) { return essLayoutBytes(image, facts); }
