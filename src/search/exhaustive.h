#pragma once

#include <iosfwd>

#include "input/point_image.h"
#include "scoring/bin_score_table.h"

// Every pair of rows, each with its exact best x span; first best wins.
void runExhaustive(const PointImage& image, Scoring& scoring, std::ostream& out);
