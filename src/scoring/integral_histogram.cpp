/*
 * Builds one plane of inclusive 2D prefix counts per bin, from which boxCounts reads any box's
 * count with at most four lookups per bin. Planes store y fastest, and both functions depend on
 * that order. The build must come before any query, and it replaces whatever the histogram held.
 */
#include "scoring/integral_histogram.h"

IntegralHistogram& buildIntegralHistogram(IntegralHistogram& histogram, const PointImage& image) {
    histogram.extentX = image.extentX;
    histogram.extentY = image.extentY;
    histogram.numBins = image.numBins;
    const std::size_t ex = static_cast<std::size_t>(image.extentX), ey = static_cast<std::size_t>(image.extentY);
    histogram.planes.assign(static_cast<std::size_t>(image.numBins), CountPlane{});
    for (CountPlane& plane : histogram.planes) {
        plane.extentX = image.extentX;
        plane.extentY = image.extentY;
        plane.values.assign(ex * ey, 0.0);
    }
    for (const FeaturePoint& p : image.points)
        histogram.planes[static_cast<std::size_t>(static_cast<int>(p.bin))]
            .values[static_cast<std::size_t>(p.y) + static_cast<std::size_t>(p.x) * ey] += 1.0;
    // Runs in place: cell (x, y) still holds its raw count when it joins run, while cell (x, y -
    // 1) was finished in the previous y round.
    for (CountPlane& plane : histogram.planes) {
        double* s = plane.values.data();
        for (std::size_t y = 0; y < ey; ++y) {
            double run = 0.0;  // S(x-1, y) minus S(x-1, y-1), carried along x
            for (std::size_t x = 0; x < ex; ++x) {
                run += s[y + x * ey];
                s[y + x * ey] = run + (y > 0 ? s[y - 1 + x * ey] : 0.0);
            }
        }
    }
    return histogram;
}

void boxCounts(double* dest, const IntegralHistogram& histogram, int xStart, int yStart, int xEnd, int yEnd) {
    const std::size_t ey = static_cast<std::size_t>(histogram.extentY);
    for (int i = 0; i < histogram.numBins; ++i) {
        const double* s = histogram.planes[static_cast<std::size_t>(i)].values.data();
        auto at = [&](int x, int y) { return s[static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * ey]; };
        // For x 2..4 and y 3..5 this is S(4,5) - S(4,2) - S(1,5) + S(1,2). Terms for a start of 0
        // are skipped, as they would index before the plane.
        double d = at(xEnd, yEnd);
        if (yStart > 0) d = d - at(xEnd, yStart - 1);
        if (xStart > 0) {
            d = d - at(xStart - 1, yEnd);
            if (yStart > 0) d = d + at(xStart - 1, yStart - 1);
        }
        dest[i] = d;
    }
}
