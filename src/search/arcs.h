#pragma once

#include <cstdint>
#include <iosfwd>

#include "input/point_image.h"
#include "report/result_line.h"
#include "scoring/bin_score_table.h"
#include "scoring/strip_histograms.h"
#include "search/best_span.h"

// One alternating run from the full height, x first. Returns its iteration count.
std::int64_t arcsRunXFirst(const PointImage& image, StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch,
                           int xSpan[2], int ySpan[2], double& score);

// The mirror run from the full width, y first; reports the score of its last y step.
std::int64_t arcsRunYFirst(const PointImage& image, StripSearch& strip, Scoring& scoring, SpanSearchScratch& scratch,
                           int xSpan[2], int ySpan[2], double& score);

// Both runs; the better one is printed, ties and NaN going to the y-first run.
ResultLine searchArcs(const PointImage& image, Scoring& scoring);
void runArcs(const PointImage& image, Scoring& scoring, std::ostream& out);
