#pragma once

#include <cstdint>
#include <vector>

#include "spans/span_strips.h"

namespace quadseek {

// Scratch of one span search, sized once for the longest axis swept.
struct SpanSearchScratch {
    std::vector<int> rows;  // 3n + 1
    std::vector<int> cols;  // 4n + 1
    std::vector<int> bestEnd;
    std::vector<double> bestScore;
    std::vector<double> topScore;  // n + 1 each
    std::vector<double> columnAt;
    std::vector<int> pairRow;  // 2n + 2 each
    std::vector<int> pairColumn;
    std::vector<double> pairValue;
};

SpanSearchScratch spanSearchScratch(int n);
std::uint64_t spanSearchScratchBytes(int n);

// Rebuilds the strips for strips.fixed along strips.sweepX, then finds the span with the greatest
// score (the smallest start among equal scores, each start's end as SMAWK gives it).
template <class Counts>
void bestSpan(SpanStrips<Counts>& strips, SpanSearchScratch& scratch, int span[2], double& score);

// Calls f with the strips the image's counts fit (16-bit counts when every bin has at most
// narrowCountLimit points), chosen once per search.
template <class F>
auto withSpanStrips(const PointImage& image, const Scoring& scoring, int length, bool innerCounts, const F& f) {
    if (sweepsNarrow(scoring.bins)) {
        SpanStrips<NarrowCounts> strips = setUpSpanStrips<NarrowCounts>(image, scoring, length, innerCounts);
        return f(strips);
    }
    SpanStrips<WideCounts> strips = setUpSpanStrips<WideCounts>(image, scoring, length, innerCounts);
    return f(strips);
}

}  // namespace quadseek
