#pragma once

#include <cstdint>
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

// What a span score reads for one bin it must add.
struct SpanBin {
    const double* row;  // the bin's table row
    int target;         // truncatedTarget of its target
};

// A point of the packed layout: its coordinate along the sweep and its contributing-bin index.
struct SweepPoint {
    std::int32_t along;
    std::int32_t bin;
};

// The strips sized by what is present: only the contributing bins, integer counts stored bins side
// by side, so a span's counts are two rows read in step with the bin loop. Row j (0..length) of
// inner and outer holds, per bin, the points in the range whose sweep coordinate is < j.
struct PackedStrips {
    bool on = false;
    int numActive = 0;
    std::vector<SpanBin> bins;
    // Per build: the columns of the rows, the active bins with a point in the outer range or a
    // nonzero count-0 entry (every other bin counts 0 there and adds +-0.0), in bin order.
    int numColumns = 0;
    std::vector<SpanBin> columns;
    std::vector<int> columnOf;     // active index -> column of the current build
    std::vector<int> seenInBuild;  // active index -> last build that met one of its points
    int zeroEntryBins = 0;         // active bins whose count-0 entry is +-0.0
    int build = 0;
    std::vector<std::int32_t> inner;
    std::vector<std::int32_t> outer;
    // When every contributing bin has at most narrowCountLimit points, inner and outer stay empty: a
    // single range's or a set without inner counts fills outer16, a set with inner counts fills both
    // (outer count << 16 | inner count), so one pass fills and one read gets both.
    bool narrow = false;
    std::vector<std::uint16_t> outer16;
    std::vector<std::uint32_t> both;
    std::vector<int> byYFirst;  // points with y = v: byY[byYFirst[v] .. byYFirst[v + 1])
    std::vector<SweepPoint> byY;
    std::vector<int> byXFirst;
    std::vector<SweepPoint> byX;
};

inline constexpr int narrowCountLimit = 65535;

struct StripSearch {
    int extentX = 0;
    int extentY = 0;
    int sweepX = 1;  // 1: spans along x, fixed axis y; 0: the reverse
    SpanSet fixed{};
    int numBins = 0;
    std::vector<CumulativeRow> inner;  // points whose fixed coordinate lies in the inner range of fixed
    std::vector<CumulativeRow> outer;  // ... in the outer range
    PackedStrips packed;               // in use instead of inner and outer when packed.on
};

// Sets every field and allocates rows of rowValues doubles.
void setUpStripSearch(StripSearch& strip, const PointImage& image, int rowValues);

struct Scoring;

// The packed layout instead of the plain rows, for sweeps of up to rowValues; needs a table row per bin.
void setUpPackedStrips(StripSearch& strip, const PointImage& image, const Scoring& scoring, int rowValues);
bool packedStripsApply(const PointImage& image, const Scoring& scoring);

inline int sweepExtent(const StripSearch& strip) { return strip.sweepX ? strip.extentX : strip.extentY; }

// Counts of the points under strip.fixed, in whichever layout the strip uses.
void buildStrips(const PointImage& image, StripSearch& strip);

// Per-bin counts of the span [start, end] under the outer (useOuter != 0) or inner range.
void spanCounts(double* dest, const StripSearch& strip, int start, int end, int useOuter);
