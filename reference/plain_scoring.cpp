/*
 * Bounds the score of whole sets of boxes, or scores a single one, from how many points of each
 * bin they hold. The score is a sum over bins of entries in a table filled once per image and
 * kernel. Counts come from per-bin planes of two-dimensional running sums, or from per-bin rows of
 * one-dimensional ones when two opposite sides are held and the other two sweep. Both routes write
 * to the scratch inside Scoring, so prepareScoring must run first and one Scoring serves one
 * evaluation at a time.
 */
#include "reference/plain_scoring.h"

#include <algorithm>

using namespace quadseek;

namespace reference {

void allocBoundScratch(BoundScratch& scratch, int numBins) {
    std::size_t n = static_cast<std::size_t>(numBins);
    scratch.bestCounts.assign(n, 0.0);
    scratch.lowerCounts.assign(n, 0.0);
    scratch.upperCounts.assign(n, 0.0);
}

// Keeps a bare pointer into classHist.values, so classHist must outlive the scoring and its values
// must not be reallocated.
void prepareScoring(Scoring& scoring, KernelFn kernel, const PointImage& image, const NumericTable& classHist) {
    allocBoundScratch(scoring.scratch, image.numBins);
    scoring.targets = classHist.values.data();
    buildBinScoreTable(scoring.table, kernel, image, classHist);
}

// No box holds more points of a bin than the whole image does, so this caps every count used as a
// table index. Each p.bin must lie in 0 to numBins - 1.
int largestBinCount(const PointImage& image) {
    std::vector<int> counts(static_cast<std::size_t>(image.numBins), 0);
    int largest = 0;
    for (const FeaturePoint& p : image.points) largest = std::max(largest, ++counts[static_cast<std::size_t>(p.bin)]);
    return largest;
}

void buildBinScoreTable(BinScoreTable& table, KernelFn kernel, const PointImage& image, const NumericTable& classHist) {
    // The + 1 makes room for count 0: with a largest count of 300 the row needs entries 0 to 300,
    // which is 301.
    table.rowLength = std::max(maxTableCount, reference::largestBinCount(image) + 1);
    table.numBins = image.numBins;
    const std::size_t rowLength = static_cast<std::size_t>(table.rowLength);
    table.values.assign(rowLength * static_cast<std::size_t>(table.numBins), 0.0);
    for (int i = 0; i < table.numBins; ++i) {
        const double* target = &classHist.values[static_cast<std::size_t>(i)];
        double* row = table.values.data() + static_cast<std::size_t>(i) * rowLength;
        for (std::size_t j = 0; j < rowLength; ++j) {
            double count = static_cast<double>(j);
            // The kernel sees one bin at a time, so summing entries gives its full score only if
            // it is a sum of independent per-bin terms.
            row[j] = kernel(&count, target, 1);
        }
    }
}

double sumTableEntries(const Scoring& scoring, int numBins) {
    const double* best = scoring.scratch.bestCounts.data();
    const double* values = scoring.table.values.data();
    const std::size_t rowLength = static_cast<std::size_t>(scoring.table.rowLength);
    double s = 0.0;
    for (int i = 0; i < numBins; ++i)
        s += values[static_cast<std::size_t>(static_cast<int>(best[i])) + static_cast<std::size_t>(i) * rowLength];
    return s;
}

// Takes for each bin the count within [lower, upper] nearest its target. With target 5, limits 2
// and 9 give 5, limits 6 and 9 give 6, and limits 2 and 3 give 3. The sum bounds every box between
// the limits when a bin's term never rises as its count moves away from the target. No result
// exceeds upper, which keeps the table index inside its row.
double clampAndSum(Scoring& scoring, int numBins) {
    const double* upper = scoring.scratch.upperCounts.data();
    const double* lower = scoring.scratch.lowerCounts.data();
    double* best = scoring.scratch.bestCounts.data();
    for (int i = 0; i < numBins; ++i) {
        double t = scoring.targets[i];
        best[i] = t >= upper[i] ? upper[i] : (t <= lower[i] ? lower[i] : t);
    }
    return sumTableEntries(scoring, numBins);
}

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
    // Turns counts into running sums in place: entry (x, y) becomes the number of points at or
    // left of x and at or above y. Row y - 1 must be finished before row y adds it, hence y in the
    // outer loop.
    for (CountPlane& plane : histogram.planes) {
        double* s = plane.values.data();
        for (std::size_t y = 0; y < ey; ++y) {
            double run = 0.0;
            for (std::size_t x = 0; x < ex; ++x) {
                run += s[y + x * ey];
                s[y + x * ey] = run + (y > 0 ? s[y - 1 + x * ey] : 0.0);
            }
        }
    }
    return histogram;
}

// All four edges are inclusive. For x 2 to 4 and y 3 to 5 this is at(4, 5) - at(4, 2) - at(1, 5) +
// at(1, 2), the last term restoring the corner subtracted twice. Edges at 0 have nothing before
// them, so their terms are skipped.
void boxCounts(double* dest, const IntegralHistogram& histogram, int xStart, int yStart, int xEnd, int yEnd) {
    const std::size_t ey = static_cast<std::size_t>(histogram.extentY);
    for (int i = 0; i < histogram.numBins; ++i) {
        const double* s = histogram.planes[static_cast<std::size_t>(i)].values.data();
        auto at = [&](int x, int y) { return s[static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * ey]; };
        double d = at(xEnd, yEnd);
        if (yStart > 0) d = d - at(xEnd, yStart - 1);
        if (xStart > 0) {
            d = d - at(xStart - 1, yEnd);
            if (yStart > 0) d = d + at(xStart - 1, yStart - 1);
        }
        dest[i] = d;
    }
}

double boxSetBound(const BoxSet& set, const IntegralHistogram& histogram, Scoring& scoring) {
    if (holdsNoBox(set)) return worstScore;
    const int n = histogram.numBins;
    BoundScratch& scratch = scoring.scratch;
    // The largest box of the set, from the lowest starts to the highest ends, contains all the
    // others, so its counts are upper limits.
    boxCounts(scratch.upperCounts.data(), histogram, spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2));
    // With equal limits the clamp returns the count itself, so a single box gets its exact score.
    if (isSingleBox(set)) {
        std::copy_n(scratch.upperCounts.data(), n, scratch.lowerCounts.data());
    } else if (spanHi(set.x1) < spanLo(set.x2) && spanHi(set.y1) < spanLo(set.y2)) {
        // The box from the highest starts to the lowest ends lies inside every box of the set, so
        // its counts are lower limits. When the spans meet or overlap, zero serves as the limit
        // instead.
        boxCounts(scratch.lowerCounts.data(), histogram, spanHi(set.x1), spanHi(set.y1), spanLo(set.x2),
                  spanLo(set.y2));
    } else {
        std::fill_n(scratch.lowerCounts.data(), n, 0.0);
    }
    return clampAndSum(scoring, n);
}

// rowValues must cover the longest sweep buildStrips will make over these rows, as it writes to
// them without resizing.
void setUpStripSearch(StripSearch& strip, const PointImage& image, int rowValues) {
    strip.extentX = image.extentX;
    strip.extentY = image.extentY;
    strip.numBins = image.numBins;
    strip.sweepX = 1;
    strip.fixed = SpanSet{};
    CumulativeRow row;
    row.values.assign(static_cast<std::size_t>(rowValues), 0.0);
    row.length = image.extentX;
    strip.inner.assign(static_cast<std::size_t>(image.numBins), row);
    strip.outer.assign(static_cast<std::size_t>(image.numBins), row);
}

// Must run again whenever strip.fixed or strip.sweepX changes, since the rows hold counts for
// those values only.
void buildStrips(const PointImage& image, StripSearch& strip) {
    const int length = sweepExtent(strip);
    // With a start span of 2 to 4 and an end span of 6 to 9, outer covers 2 to 9 and inner 4 to 6,
    // so a point at 3 counts in outer alone. If innerLo exceeds innerHi, inner stays zero.
    const int outerLo = spanLo(strip.fixed.startSpan), outerHi = spanHi(strip.fixed.endSpan);
    const int innerLo = spanHi(strip.fixed.startSpan), innerHi = spanLo(strip.fixed.endSpan);
    for (int b = 0; b < image.numBins; ++b) {
        std::fill_n(strip.inner[static_cast<std::size_t>(b)].values.data(), length, 0.0);
        std::fill_n(strip.outer[static_cast<std::size_t>(b)].values.data(), length, 0.0);
    }
    for (const FeaturePoint& p : image.points) {
        const int f = strip.sweepX ? p.y : p.x;
        const int g = strip.sweepX ? p.x : p.y;
        if (f < outerLo || f > outerHi) continue;
        const std::size_t b = static_cast<std::size_t>(static_cast<int>(p.bin));
        if (innerLo <= f && f <= innerHi) strip.inner[b].values[static_cast<std::size_t>(g)] += 1.0;
        strip.outer[b].values[static_cast<std::size_t>(g)] += 1.0;
    }
    for (int b = 0; b < image.numBins; ++b) {
        for (std::vector<CumulativeRow>* rows : {&strip.inner, &strip.outer}) {
            double* v = (*rows)[static_cast<std::size_t>(b)].values.data();
            double sum = 0.0;
            for (int j = 0; j < length; ++j) {
                sum += v[j];
                v[j] = sum;
            }
        }
    }
}

// Both ends are inclusive. For a row 1, 1, 3, 4, the span 2 to 3 holds 4 - 1 = 3 points.
void spanCounts(double* dest, const StripSearch& strip, int start, int end, int useOuter) {
    const std::vector<CumulativeRow>& rows = useOuter ? strip.outer : strip.inner;
    for (int i = 0; i < strip.numBins; ++i) {
        const double* v = rows[static_cast<std::size_t>(i)].values.data();
        dest[i] = start <= 0 ? v[end] : v[end] - v[start - 1];
    }
}

double spanScore(const StripSearch& strip, int start, int end, Scoring& scoring) {
    if (end < start) return worstScore;
    const SpanSet& fixed = strip.fixed;
    const int n = strip.numBins;
    BoundScratch& scratch = scoring.scratch;
    // With both fixed sides settled the outer counts are exact, so they go straight in as the best
    // counts and the clamp is skipped.
    if (spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0) {
        spanCounts(scratch.bestCounts.data(), strip, start, end, 1);
        return sumTableEntries(scoring, n);
    }
    spanCounts(scratch.upperCounts.data(), strip, start, end, 1);
    if (spanHi(fixed.startSpan) < spanLo(fixed.endSpan)) spanCounts(scratch.lowerCounts.data(), strip, start, end, 0);
    else std::fill_n(scratch.lowerCounts.data(), n, 0.0);
    return clampAndSum(scoring, n);
}

}  // namespace reference
