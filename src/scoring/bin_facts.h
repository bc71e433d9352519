#pragma once

#include <vector>

#include "input/point_image.h"
#include "scoring/kernels.h"

namespace quadseek {

// What the score table and the count layouts need to know of every bin, computed once per image.
struct BinFacts {
    std::vector<int> points;        // points of each bin
    std::vector<int> target;        // each bin's target as truncatedTarget gives it
    std::vector<int> targetAbove;   // the least whole number at or above it, in the same range
    std::vector<int> contributing;  // the bins a score must add, in bin order (docs/design.md, "Bins")
    int mostPoints = 0;             // the most points of one bin
    // Every target is a finite whole number >= 0 with a count-0 term that is not NaN: each bin's
    // terms then rise with the count up to its target and fall beyond, and the clamp bound of a set
    // is at least the score of each of its boxes (docs/design.md, "Threshold").
    bool clampBoundHolds = true;
    // The same for finite targets >= 0 whether whole or not, with each bin's larger entry at the
    // whole numbers next to its target (CompressedRule); fractional: some target is not whole.
    bool neighbourBoundHolds = true;
    bool fractionalTargets = false;
};

BinFacts binFacts(const PointImage& image, KernelFn kernel, const double* targets);

// The target truncated into [0, INT_MAX]. With whole counts 0 <= lower <= upper,
// min(max(it, lower), upper) is the count the clamp of the target into [lower, upper] truncates to.
int truncatedTarget(double t);
int targetRoundedUp(double t);

}  // namespace quadseek
