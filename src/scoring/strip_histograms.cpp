#include "scoring/strip_histograms.h"

#include <algorithm>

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

void buildStrips(const PointImage& image, StripSearch& strip) {
    const int length = sweepExtent(strip);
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

void spanCounts(double* dest, const StripSearch& strip, int start, int end, int useOuter) {
    const std::vector<CumulativeRow>& rows = useOuter ? strip.outer : strip.inner;
    for (int i = 0; i < strip.numBins; ++i) {
        const double* v = rows[static_cast<std::size_t>(i)].values.data();
        dest[i] = start <= 0 ? v[end] : v[end] - v[start - 1];
    }
}
