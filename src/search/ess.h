#pragma once

#include <iosfwd>

#include "input/point_image.h"
#include "report/result_line.h"
#include "scoring/bin_score_table.h"
#include "scoring/box_set_bound.h"

// Which interval a split halves: the widest, first of x1, x2, y1, y2 on ties. 0..3 in that order.
int essSplitChoice(const BoxSet& set);

// Lower and upper halves of the chosen interval, other intervals copied.
void essSplit(const BoxSet& set, int which, BoxSet& lower, BoxSet& upper);

// The per-bin grids need a table row for every bin; otherwise ESS bounds over the plain planes.
bool binGridsApply(const PointImage& image, const Scoring& scoring);

// Best-first branch-and-bound over box sets; prints the result line.
// Ends on any bounds, NaN included: each step pops one node of the finite split tree (children are
// strictly narrower, so none is pushed twice) and pushes two, so the queue never empties.
ResultLine searchEss(const PointImage& image, Scoring& scoring);
void runEss(const PointImage& image, Scoring& scoring, std::ostream& out);
