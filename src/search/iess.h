#pragma once

#include <iosfwd>

#include "input/point_image.h"
#include "report/result_line.h"
#include "scoring/bin_score_table.h"
#include "scoring/strip_histograms.h"

// Split choice of a y-interval candidate: 0 halves startSpan, 1 endSpan (equal widths: startSpan).
int iessSplitChoice(const SpanSet& set);

// Branch-and-bound over the two y intervals, each candidate bounded by its best x span.
ResultLine searchIess(const PointImage& image, Scoring& scoring);
void runIess(const PointImage& image, Scoring& scoring, std::ostream& out);
