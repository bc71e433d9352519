/*
 * Gathers per-bin facts for scoring in one pass over the points and one over the bins. A bin's
 * point count and its count-0 term decide whether it contributes, and the form of its target can
 * switch the bound flags off; once off, a flag stays off.
 */
#include "scoring/bin_facts.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace quadseek {

BinFacts binFacts(const PointImage& image, KernelFn kernel, const double* targets) {
    BinFacts facts;
    const std::size_t numBins = static_cast<std::size_t>(image.numBins);
    facts.points.assign(numBins, 0);
    for (const FeaturePoint& p : image.points) ++facts.points[static_cast<std::size_t>(p.bin)];
    facts.target.resize(numBins);
    facts.targetAbove.resize(numBins);
    for (std::size_t b = 0; b < numBins; ++b) {
        facts.target[b] = truncatedTarget(targets[b]);
        facts.targetAbove[b] = targetRoundedUp(targets[b]);
        facts.mostPoints = std::max(facts.mostPoints, facts.points[b]);
        // A bin without points adds its count-0 term to every score; +-0.0 leaves a sum unchanged.
        const double zero = 0.0, t = targets[b];
        const double countZeroTerm = kernel(&zero, &t, 1);
        // A NaN term fails the comparison with zero, so such a bin is kept even without points.
        if (facts.points[b] > 0 || !(countZeroTerm == 0.0)) facts.contributing.push_back(static_cast<int>(b));
        const bool concave = std::isfinite(t) && t >= 0.0 && !std::isnan(countZeroTerm);
        const bool whole = std::isfinite(t) && t == std::floor(t);
        facts.clampBoundHolds = facts.clampBoundHolds && concave && whole;
        facts.neighbourBoundHolds = facts.neighbourBoundHolds && concave;
        facts.fractionalTargets = facts.fractionalTargets || (std::isfinite(t) && !whole);
    }
    return facts;
}

int truncatedTarget(double t) {
    if (t >= 2147483647.0) return INT_MAX;
    // The negated test sends NaN to 0 along with negative targets, so the cast below sees only
    // values that fit an int.
    if (!(t > 0.0)) return 0;
    return static_cast<int>(t);
}

int targetRoundedUp(double t) {
    if (t >= 2147483647.0) return INT_MAX;
    if (!(t > 0.0)) return 0;
    // A target of 2.3 becomes 3 here, where truncatedTarget gives 2.
    return static_cast<int>(std::ceil(t));
}

}  // namespace quadseek
