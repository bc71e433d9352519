#pragma once

#include "scoring/bin_score_table.h"
#include "scoring/strip_histograms.h"

// Score of the span [start, end] under strip.fixed: exact for a single fixed range, a bound otherwise.
double spanScore(const StripSearch& strip, int start, int end, Scoring& scoring);

// The same score over the packed strips: only the contributing bins, in bin order.
double packedSpanScore(const StripSearch& strip, int start, int end);

// packedSpanScore of up to four spans (starts[m], ends[m]) at once, into out[m].
void packedSpanScores(const StripSearch& strip, const int* starts, const int* ends, int count, double* out);
