#pragma once

#include <vector>

#include "input/point_image.h"
#include "scoring/kernels.h"

// What the score table and the count layouts need to know of every bin, computed once per image.
struct BinFacts {
    std::vector<int> points;        // points of each bin
    std::vector<int> target;        // each bin's target as truncatedTarget gives it
    std::vector<int> contributing;  // the bins a score must add, in bin order (docs/design.md, "Bins")
    int mostPoints = 0;             // the most points of one bin
};

BinFacts binFacts(const PointImage& image, KernelFn kernel, const double* targets);

// The target truncated into [0, INT_MAX]. With whole counts 0 <= lower <= upper,
// min(max(it, lower), upper) is the count the clamp of the target into [lower, upper] truncates to.
int truncatedTarget(double t);
