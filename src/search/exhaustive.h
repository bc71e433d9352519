#pragma once

#include <iosfwd>

#include "input/point_image.h"
#include "report/result_line.h"
#include "scoring/bin_score_table.h"

// Every pair of rows, each with its exact best x span; first best wins.
ResultLine searchExhaustive(const PointImage& image, Scoring& scoring);
void runExhaustive(const PointImage& image, Scoring& scoring, std::ostream& out);
