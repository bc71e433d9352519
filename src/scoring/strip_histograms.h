#pragma once

#include <vector>

#include "input/point_image.h"
#include "scoring/packed_span.h"

// Ranges [s, e] along one axis with s in startSpan and e in endSpan.
struct SpanSet {
    double bound;
    PackedSpan startSpan;
    PackedSpan endSpan;
};

// One bin's running counts along the sweep axis: values[j] counts sweep coordinates <= j.
struct CumulativeRow {
    std::vector<double> values;
    int length = 0;
    int one = 1;
};

struct StripSearch {
    int extentX = 0;
    int extentY = 0;
    int sweepX = 1;  // 1: spans along x, fixed axis y; 0: the reverse
    SpanSet fixed{};
    int numBins = 0;
    std::vector<CumulativeRow> inner;  // points whose fixed coordinate lies in the inner range of fixed
    std::vector<CumulativeRow> outer;  // ... in the outer range
};

// Sets every field and allocates rows of rowValues doubles.
void setUpStripSearch(StripSearch& strip, const PointImage& image, int rowValues);

inline int sweepExtent(const StripSearch& strip) { return strip.sweepX ? strip.extentX : strip.extentY; }

void buildStrips(const PointImage& image, StripSearch& strip);

// Per-bin counts of the span [start, end] under the outer (useOuter != 0) or inner range.
void spanCounts(double* dest, const StripSearch& strip, int start, int end, int useOuter);
