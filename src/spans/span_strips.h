#pragma once

#include <cstdint>
#include <vector>

#include "input/point_image.h"
#include "scoring/packed_span.h"
#include "scoring/scoring.h"

namespace quadseek {

// Ranges [s, e] along one axis with s in startSpan and e in endSpan (an I-ESS candidate, or the
// fixed ranges of a span search): their union is [startSpan.lo, endSpan.hi] (the outer range), the
// part all share [startSpan.hi, endSpan.lo] (the inner range, empty when startSpan.hi > endSpan.lo).
struct SpanSet {
    double bound;
    PackedSpan startSpan;
    PackedSpan endSpan;
};

// Whether a split halves the end span: when it is wider than the start span (the start on equal widths).
inline bool splitsEnd(const SpanSet& set) { return spanWidth(set.startSpan) < spanWidth(set.endSpan); }

// Both halves of that span, the rest copied (Set: SpanSet or a record that extends it).
template <class Set>
void halveSpanSet(const Set& set, Set& lower, Set& upper) {
    lower = upper = set;
    const bool end = splitsEnd(set);
    PackedSpan& lowerSpan = end ? lower.endSpan : lower.startSpan;
    PackedSpan& upperSpan = end ? upper.endSpan : upper.startSpan;
    const int lo = spanLo(lowerSpan), hi = spanHi(lowerSpan), mid = (lo + hi) / 2;
    lowerSpan = packSpan(lo, mid);
    upperSpan = packSpan(mid + 1, hi);
}

// What a span score reads for one bin it must add.
struct SpanBin {
    const double* row;  // its table row
    int target;         // its truncated target
    int targetAbove;    // the whole number at or above its target
};

// A point of the strips: its coordinate along the sweep and its place among the contributing bins.
struct SweepPoint {
    std::int32_t along;
    std::int32_t bin;
};

// The contributing bins' points grouped by their y (for sweeps along x) and by their x.
struct SweepPoints {
    std::vector<int> byYFirst;  // points with y = v: byY[byYFirst[v] .. byYFirst[v + 1])
    std::vector<SweepPoint> byY;
    std::vector<int> byXFirst;
    std::vector<SweepPoint> byX;
};

// The columns of the current build: the contributing bins with a point in the outer range, or whose
// count-0 entry is not +-0.0 (every other bin counts 0 there and adds +-0.0), in bin order.
struct StripColumns {
    std::vector<SpanBin> bins;  // every contributing bin
    int numColumns = 0;
    std::vector<SpanBin> columns;
    std::vector<int> columnOf;     // contributing bin -> its column in the current build
    std::vector<int> seenInBuild;  // contributing bin -> the last build that met one of its points
    int zeroEntryBins = 0;         // contributing bins whose count-0 entry is +-0.0
    int build = 0;
};

// Counts of 16 bits, for images whose contributing bins have at most narrowCountLimit points each.
// A single range, or a set without inner counts, fills outer; a set with inner counts fills both
// (outer count << 16 | inner count), so one pass fills and one read gets both.
struct NarrowCounts {
    std::vector<std::uint16_t> outer;
    std::vector<std::uint32_t> both;
};
inline constexpr int narrowCountLimit = 65535;

// Counts of 32 bits, outer and inner apart.
struct WideCounts {
    std::vector<std::int32_t> outer;
    std::vector<std::int32_t> inner;
};

// The state of a span search (docs/design.md, "Span strips"): the fixed ranges, and per column row j
// (0..length) the points in those ranges whose sweep coordinate is below j, bins side by side, so
// a span's counts are two rows read in step with the bin loop.
template <class Counts>
struct SpanStrips {
    using CountsType = Counts;
    int extentX = 0;
    int extentY = 0;
    int sweepX = 1;  // 1: spans along x, fixed axis y; 0: the reverse
    SpanSet fixed{};
    StripColumns columns;
    SweepPoints points;
    Counts counts;
    StopRequest* stop = nullptr;  // the scoring's, checked by the span searches' loops
};

inline bool sweepsNarrow(const BinFacts& facts) { return facts.mostPoints <= narrowCountLimit; }

template <class Counts>
inline int sweepExtent(const SpanStrips<Counts>& strips) {
    return strips.sweepX ? strips.extentX : strips.extentY;
}

// Strips for sweeps of up to `length` coordinates; innerCounts when sets of ranges are fixed (I-ESS).
template <class Counts>
SpanStrips<Counts> setUpSpanStrips(const PointImage& image, const Scoring& scoring, int length, bool innerCounts);

// The bytes setUpSpanStrips allocates.
std::uint64_t spanStripsBytes(const PointImage& image, const BinFacts& facts, int length, bool innerCounts);

// Takes the points inside box out of the grouped points.
void removePoints(SweepPoints& points, const ImageBox& box);

// Counts of the points under strips.fixed along strips.sweepX.
template <class Counts>
void buildStrips(SpanStrips<Counts>& strips);

// An upper bound on the score of every span [s, e] with s in [startLo, startHi] and e in
// [endLo, endHi] under a single fixed range, for targets >= 0 whole or not: each bin's entries rise
// up to its target and fall beyond, so within the counts of the spans' union and common part the
// largest entry is at one of the whole numbers next to the target, clamped into that range.
template <class Counts>
double spanSetBound(const SpanStrips<Counts>& strips, int startLo, int startHi, int endLo, int endHi);

// Scores of up to four spans (starts[m], ends[m]) under strips.fixed, into out[m]: exact for a single
// fixed range, the clamp bound for a set of ranges; worstScore for an end before its start.
template <class Counts>
void spanScores(const SpanStrips<Counts>& strips, const int* starts, const int* ends, int count, double* out);

}  // namespace quadseek
