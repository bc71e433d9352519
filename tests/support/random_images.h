#pragma once
// The random images the tests draw, one generator for each kind of image a test needs. Each takes
// its numbers from `rng` in a fixed order, so a seed gives the same image on every run.

#include <random>
#include <vector>

#include "input/point_image.h"

using namespace quadseek;

// A whole number from lo to hi, both included.
int uniformInt(std::mt19937_64& rng, int lo, int hi);

// Small random image: extents 1..maxExtent, up to maxPoints points, numBins bins; half the points in
// a window of 3 x 3, so that the best box is worth finding.
PointImage randomImage(std::mt19937_64& rng, int maxExtent, int maxPoints, int numBins);

// Whole-number targets from 0 to maxTarget.
std::vector<double> randomTargets(std::mt19937_64& rng, int numBins, int maxTarget);

// Up to 120 x 120 with up to 8 bins that take every size class of ESS's layouts: none, a few points,
// mask-sized, grids that fit the budget (one on a row, with many distinct x), and bins sampled in
// blocks of 16, 32 and 64.
PointImage sizeClassImage(std::mt19937_64& rng, int trial);

// Up to 400 x 400 with up to 9 bins of random points, some bins large (several blocks and block
// sizes of the sampled grids), some on one row (a grid of many distinct x and few cells: wide ranks
// in a grid that fits the budget), some empty; every tenth trial a bin with over 255 distinct values
// (the grids' 32-bit ranks).
PointImage mixedBinImage(std::mt19937_64& rng, int trial);

// Small and large extents (up to 3000), few and many points per bin, so that every mask width,
// both rank and cell widths of the grids, sampled and mixed grids of both position widths, and
// both count widths of the strips occur. Some images have every bin large (sampled grids alone),
// some a bin on one row (many distinct x in a grid that fits: wide ranks), some a bin of more than
// 65535 points, spread (sampled, 32-bit positions) or on one row (prefix grids, 32-bit cells).
PointImage largeLayoutImage(std::mt19937_64& rng, int trial);
