#pragma once
// The four searches over the plain layout, returning their result line.

#include <vector>

#include "input/numeric_table.h"
#include "input/point_image.h"
#include "reference/plain_scoring.h"
#include "search/result_line.h"

using namespace quadseek;

namespace reference {

struct SpanSearchScratch {
    std::vector<int> rows;
    std::vector<int> cols;
    std::vector<int> bestEnd;
    std::vector<double> bestScore;
};

void allocSpanSearchScratch(SpanSearchScratch& scratch, int n);
void bestSpan(const PointImage& image, StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch, int span[2],
              double& score);

ResultLine searchEss(const PointImage& image, Scoring& scoring);
ResultLine searchArcs(const PointImage& image, Scoring& scoring);
ResultLine searchExhaustive(const PointImage& image, Scoring& scoring);
ResultLine searchIess(const PointImage& image, Scoring& scoring);

// Algorithm 0 ESS, 1 ARCS, 2 Exhaustive, 3 I-ESS, as the command line numbers them.
ResultLine searchPlain(int algorithm, const PointImage& image, Scoring& scoring);

}  // namespace reference
