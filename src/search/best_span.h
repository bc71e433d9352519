#pragma once

#include <vector>

#include "input/point_image.h"
#include "scoring/bin_score_table.h"
#include "scoring/strip_histograms.h"

// Scratch of one span search, sized once for the longest axis swept.
struct SpanSearchScratch {
    std::vector<int> rows;  // 3n + 1
    std::vector<int> cols;  // 4n + 1
    std::vector<int> bestEnd;
    std::vector<double> bestScore;
    // The batched SMAWK's: n + 1 each, then 2n + 2 each.
    std::vector<double> topScore;
    std::vector<double> columnAt;
    std::vector<int> pairRow;
    std::vector<int> pairColumn;
    std::vector<double> pairValue;
};

void allocSpanSearchScratch(SpanSearchScratch& scratch, int n);

// Best end for every start of the sweep axis of strip (rows must be built).
void bestEndForEachStart(const StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch);

// Rebuilds the strips, then the span with the greatest score; the smallest start wins ties.
void bestSpan(const PointImage& image, StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch, int span[2],
              double& score);
