/*
 * Builds random point images and target lists from a generator the caller owns. Each draw moves
 * that generator on, so a result depends on the calls made before it as well as on the seed. Three
 * of the builders also take a trial number, whose remainders fix the extents and the special
 * cases, so a run of consecutive trials covers them. Each image is gathered as a list of points
 * and handed to makeImage.
 */
#include "support/random_images.h"

#include <algorithm>

#include "support/test_support.h"

using namespace quadseek;

// The distribution is made anew for each call, so only rng carries state from draw to draw. lo
// must not exceed hi.
int uniformInt(std::mt19937_64& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// maxExtent and numBins must be at least 1, or a range below would be empty. An image without
// points is a possible result.
PointImage randomImage(std::mt19937_64& rng, int maxExtent, int maxPoints, int numBins) {
    auto uniform = [&](int lo, int hi) { return uniformInt(rng, lo, hi); };
    const int ex = uniform(1, maxExtent), ey = uniform(1, maxExtent);
    std::vector<FeaturePoint> points(static_cast<std::size_t>(uniform(0, maxPoints)));
    // Clustered points make the best box worth finding: half of them in a random window.
    const int wx = uniform(0, ex - 1), wy = uniform(0, ey - 1);
    for (FeaturePoint& p : points) {
        if (uniform(0, 1)) {
            // Cut off at the image's edge: with ex = 5 and wx = 4 the window is column 4 alone.
            p.x = uniform(wx, std::min(ex - 1, wx + 2));
            p.y = uniform(wy, std::min(ey - 1, wy + 2));
        } else {
            p.x = uniform(0, ex - 1);
            p.y = uniform(0, ey - 1);
        }
        p.bin = uniform(0, numBins - 1);
    }
    return makeImage(ex, ey, numBins, points);
}

std::vector<double> randomTargets(std::mt19937_64& rng, int numBins, int maxTarget) {
    std::vector<double> t(static_cast<std::size_t>(numBins));
    for (double& v : t) v = uniformInt(rng, 0, maxTarget);
    return t;
}

PointImage sizeClassImage(std::mt19937_64& rng, int trial) {
    auto uniform = [&](int lo, int hi) { return uniformInt(rng, lo, hi); };
    // Even trials allow the wide x, multiples of 3 the tall y: trial 6 may reach 120 x 120, trial
    // 1 only 40 x 40.
    const int extentX = uniform(1, trial % 2 ? 40 : 120), extentY = uniform(1, trial % 3 ? 40 : 120);
    const int bins = uniform(1, 8);
    std::vector<FeaturePoint> points;
    for (int b = 0; b < bins; ++b) {
        const int kind = uniform(0, 11);
        const int n = kind == 0   ? 0
                      : kind <= 3 ? uniform(1, 8)
                      : kind <= 5 ? uniform(9, 128)
                      : kind <= 8 ? uniform(129, 1200)
                                  : uniform(1200, 5000);
        // Drawn for every bin though only kind 6 uses it.
        const int row = uniform(0, extentY - 1);
        for (int i = 0; i < n; ++i)
            points.push_back({uniform(0, extentX - 1), kind == 6 ? row : uniform(0, extentY - 1), b});
    }
    return makeImage(extentX, extentY, bins, points);
}

PointImage mixedBinImage(std::mt19937_64& rng, int trial) {
    auto uniform = [&](int lo, int hi) { return uniformInt(rng, lo, hi); };
    if (trial % 10 == 0) {  // a bin with over 255 distinct values: the grids' 32-bit ranks
        std::vector<FeaturePoint> points;
        // Each x comes up twice, and a point goes to bin 1 one time in four. An x is missing from
        // bin 0 only when both its points go to bin 1, so bin 0 keeps about 15/16 of the 300, some
        // 281.
        for (int i = 0; i < 600; ++i) points.push_back({i % 300, uniform(0, 299), uniform(0, 3) == 0});
        return makeImage(300, 300, 2, points);
    }
    // Multiples of 3 are narrow in x and multiples of 4 in y, so trial 12 is narrow both ways.
    const int extentX = trial % 3 == 0 ? uniform(1, 24) : uniform(20, 400);
    const int extentY = trial % 4 == 0 ? uniform(1, 24) : uniform(20, 400);
    const int bins = uniform(1, 9);
    std::vector<FeaturePoint> points;
    for (int b = 0; b < bins; ++b) {
        const int kind = uniform(0, 9);
        const int n = kind == 0 ? 0 : kind <= 4 ? uniform(1, 80) : kind <= 7 ? uniform(100, 1500) : uniform(1500, 6000);
        const int row = uniform(0, extentY - 1);
        const bool onRow = kind == 6;
        for (int i = 0; i < n; ++i)
            points.push_back({uniform(0, extentX - 1), onRow ? row : uniform(0, extentY - 1), b});
    }
    return makeImage(extentX, extentY, bins, points);
}

PointImage largeLayoutImage(std::mt19937_64& rng, int trial) {
    auto uniform = [&](int lo, int hi) { return uniformInt(rng, lo, hi); };
    const bool huge = trial % 23 == 0 || trial % 29 == 1, spread = huge && trial % 2 == 1;
    const bool large = trial % 5 == 0 || trial % 7 == 3 || trial % 11 == 5;
    // A spread bin of 65536 points is sampled only when its grid would pass 64 cells per point.
    const int extentX = spread ? uniform(2500, 3000) : large ? uniform(500, 3000) : uniform(1, 60);
    const int extentY = spread ? uniform(2500, 3000) : large ? uniform(500, 3000) : uniform(1, 60);
    // At least 2, because the extra points below go to bins 0 and 1 whatever was drawn here.
    const int bins = uniform(2, 40);
    const int perBin = std::vector<int>{4, 12, 30, 60, 100, 200, 400, 3000}[static_cast<std::size_t>(trial % 8)];
    std::vector<FeaturePoint> points;
    for (int b = 0; b < bins; ++b) {
        // Trials such as 10 (10 % 7 == 3) pass over perBin, so no bin of theirs has fewer than 200
        // points.
        const int n = trial % 7 == 3 ? uniform(200, 3000) : uniform(0, perBin);
        for (int i = 0; i < n; ++i) points.push_back({uniform(0, extentX - 1), uniform(0, extentY - 1), b});
    }
    if (trial % 11 == 5 || (spread && trial % 4 == 1))  // a bin on one row
        for (int i = 0; i < 400; ++i) points.push_back({uniform(0, extentX - 1), 0, 1});
    if (huge)  // a bin past the 16-bit counts, spread or on one row
        for (int i = 0; i < 65536; ++i)
            points.push_back({uniform(0, extentX - 1), spread ? uniform(0, extentY - 1) : 0, 0});
    return makeImage(extentX, extentY, bins, points);
}
