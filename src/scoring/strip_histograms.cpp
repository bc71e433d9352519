/*
 * Counts the points under a set of fixed ranges as cumulative rows along the sweep axis, so that a
 * span's count per bin is one subtraction. A set-up call sizes the rows once, then buildStrips
 * refills them for the current strip.fixed and strip.sweepX. The plain layout scans all image
 * points and keeps a row of doubles per bin. The packed layout groups the contributing bins'
 * points by fixed coordinate at set-up, so a build visits only the points in range, and then picks
 * its columns before it fills integer cells.
 */
#include "scoring/strip_histograms.h"

#include <algorithm>

#include "scoring/bin_score_table.h"

// rowValues must cover the longer extent the strip will sweep: a build writes sweepExtent values
// per row without checking the size.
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

namespace {

void buildPlainStrips(const PointImage& image, StripSearch& strip) {
    const int length = sweepExtent(strip);
    // The outer range is the union of all ranges in the set, the inner range the part common to
    // all. For starts 2..4 and ends 7..9 they are 2..9 and 4..7.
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
        // With the starts 2..4 and ends 7..9, a point at 3 counts only as outer and one at 5 as
        // both. If innerLo exceeds innerHi the test never holds and the inner rows stay zero.
        if (innerLo <= f && f <= innerHi) strip.inner[b].values[static_cast<std::size_t>(g)] += 1.0;
        strip.outer[b].values[static_cast<std::size_t>(g)] += 1.0;
    }
    // Turns counts per coordinate into running sums in place: 1, 0, 2 becomes 1, 1, 3.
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

}  // namespace

void spanCounts(double* dest, const StripSearch& strip, int start, int end, int useOuter) {
    const std::vector<CumulativeRow>& rows = useOuter ? strip.outer : strip.inner;
    for (int i = 0; i < strip.numBins; ++i) {
        const double* v = rows[static_cast<std::size_t>(i)].values.data();
        // Entry j includes coordinate j, so the part to take off ends at start - 1. At start 0
        // there is no such entry and v[end] is already the count. With 1, 1, 3 the span 1..2 gives
        // 3 - 1 = 2.
        dest[i] = start <= 0 ? v[end] : v[end] - v[start - 1];
    }
}

// setUpPackedStrips reads a target and a row start for each contributing bin, by bin number, so
// both must be there.
bool packedStripsApply(const PointImage& image, const Scoring& scoring) {
    return scoring.targets != nullptr && scoring.table.rowStart.size() == static_cast<std::size_t>(image.numBins);
}

namespace {

// Points of the contributing bins grouped by their fixed coordinate (fixedIsY: y), each with its
// coordinate along the sweep.
void groupByFixed(const PointImage& image, const std::vector<int>& activeOf, bool fixedIsY, int extent,
                  std::vector<int>& first, std::vector<SweepPoint>& points) {
    // A counting sort. Counts go one slot up so that the running sum leaves first[v] as the start
    // of group v and first[v + 1] as its end: coordinates 2, 0, 2 with extent 3 give 0, 1, 1, 3.
    first.assign(static_cast<std::size_t>(extent) + 1, 0);
    std::size_t n = 0;
    for (const FeaturePoint& p : image.points) {
        if (activeOf[static_cast<std::size_t>(p.bin)] < 0) continue;
        ++first[static_cast<std::size_t>(fixedIsY ? p.y : p.x) + 1];
        ++n;
    }
    for (int v = 0; v < extent; ++v) first[static_cast<std::size_t>(v) + 1] += first[static_cast<std::size_t>(v)];
    points.resize(n);
    // The write positions advance in a copy, since first must keep the group starts for the
    // builds.
    std::vector<int> next(first.begin(), first.end() - 1);
    for (const FeaturePoint& p : image.points) {
        const int k = activeOf[static_cast<std::size_t>(p.bin)];
        if (k < 0) continue;
        const int f = fixedIsY ? p.y : p.x;
        points[static_cast<std::size_t>(next[static_cast<std::size_t>(f)]++)] = {fixedIsY ? p.x : p.y, k};
    }
}

// Row j of counts: per column, the points with fixed coordinate in [lo, hi] and sweep coordinate < j.
template <class Cell>
void fillPrefixRows(Cell* counts, const PackedStrips& packed, int length, const std::vector<int>& first,
                    const std::vector<SweepPoint>& points, int lo, int hi) {
    const std::size_t n = static_cast<std::size_t>(packed.numColumns);
    std::fill_n(counts, (static_cast<std::size_t>(length) + 1) * n, 0);
    // An empty range leaves all cells zero and must not index first.
    if (lo <= hi) {
        // Points are grouped by fixed coordinate, so all those in lo..hi form one contiguous run.
        for (int i = first[static_cast<std::size_t>(lo)]; i < first[static_cast<std::size_t>(hi) + 1]; ++i) {
            const SweepPoint& p = points[static_cast<std::size_t>(i)];
            // columnOf holds this build's column for every bin met here, because chooseColumns ran
            // over the outer range and the inner range lies within it.
            const std::size_t column = static_cast<std::size_t>(packed.columnOf[static_cast<std::size_t>(p.bin)]);
            // A point at coordinate a first counts in row a + 1, which keeps row 0 zero and makes
            // row j count what lies below j.
            ++counts[(static_cast<std::size_t>(p.along) + 1) * n + column];
        }
    }
    // No cell exceeds its bin's number of points, so the narrowing cast loses nothing when 16-bit
    // cells are chosen.
    for (std::size_t j = 1; j <= static_cast<std::size_t>(length); ++j) {
        Cell* row = counts + j * n;
        const Cell* previous = row - n;
        for (std::size_t k = 0; k < n; ++k) row[k] = static_cast<Cell>(row[k] + previous[k]);
    }
}

// Row j of both: per column, (count in [outerLo, outerHi]) << 16 | (count in [innerLo, innerHi]) of
// the points with sweep coordinate < j; the inner range lies within the outer one.
void fillBothRows(std::uint32_t* counts, const PackedStrips& packed, int length, const std::vector<int>& first,
                  const std::vector<SweepPoint>& points, int outerLo, int outerHi, int innerLo, int innerHi) {
    const std::size_t n = static_cast<std::size_t>(packed.numColumns);
    std::fill_n(counts, (static_cast<std::size_t>(length) + 1) * n, 0u);
    for (int v = outerLo; v <= outerHi; ++v) {
        // One addition raises both counts. Three points in the outer range, two of them in the
        // inner, add up to 0x00030002.
        const std::uint32_t weight = 0x10000u + (innerLo <= v && v <= innerHi ? 1u : 0u);
        for (int i = first[static_cast<std::size_t>(v)]; i < first[static_cast<std::size_t>(v) + 1]; ++i) {
            const SweepPoint& p = points[static_cast<std::size_t>(i)];
            const std::size_t column = static_cast<std::size_t>(packed.columnOf[static_cast<std::size_t>(p.bin)]);
            counts[(static_cast<std::size_t>(p.along) + 1) * n + column] += weight;
        }
    }
    // Both halves are summed at once. The inner half is at most 65535 in the narrow layout, so it
    // never carries into the outer half.
    for (std::size_t j = 1; j <= static_cast<std::size_t>(length); ++j) {
        std::uint32_t* row = counts + j * n;
        const std::uint32_t* previous = row - n;
        for (std::size_t k = 0; k < n; ++k) row[k] += previous[k];
    }
}

// The columns of this build: the active bins met in [lo, hi] and those whose count-0 entry is not +-0.0.
void chooseColumns(PackedStrips& packed, const std::vector<int>& first, const std::vector<SweepPoint>& points, int lo,
                   int hi) {
    // A new build number makes all earlier marks stale without clearing seenInBuild. Marks start
    // at 0 and the first build is 1.
    const int build = ++packed.build;
    // Only bins whose count-0 entry is +-0.0 need to be met; with none, every active bin is a column.
    if (packed.zeroEntryBins > 0)
        for (int i = lo <= hi ? first[static_cast<std::size_t>(lo)] : 0; lo <= hi && i < first[static_cast<std::size_t>(hi) + 1]; ++i)
            packed.seenInBuild[static_cast<std::size_t>(points[static_cast<std::size_t>(i)].bin)] = build;
    int n = 0;
    for (std::size_t k = 0; k < packed.bins.size(); ++k) {
        // A bin left out has count 0 for every span of this build and would add only a zero. The
        // negated comparison also keeps a NaN entry as a column.
        if (packed.seenInBuild[k] == build || !(packed.bins[k].row[0] == 0.0)) {
            // Bins left out keep the column of an older build, so columnOf may be read only for
            // bins that got a column now.
            packed.columnOf[k] = n;
            packed.columns[static_cast<std::size_t>(n++)] = packed.bins[k];
        }
    }
    packed.numColumns = n;
}

}  // namespace

void setUpPackedStrips(StripSearch& strip, const PointImage& image, const Scoring& scoring, int rowValues) {
    strip.extentX = image.extentX;
    strip.extentY = image.extentY;
    strip.numBins = image.numBins;
    strip.sweepX = 1;
    strip.fixed = SpanSet{};
    strip.inner.clear();
    strip.outer.clear();
    PackedStrips& packed = strip.packed;
    // From here on buildStrips takes the packed path for this strip.
    packed.on = true;
    const std::vector<int> active = contributingBins(image, scoring.table);
    packed.numActive = static_cast<int>(active.size());
    std::vector<int> activeOf(static_cast<std::size_t>(image.numBins), -1);
    packed.bins.resize(active.size());
    for (std::size_t k = 0; k < active.size(); ++k) {
        const std::size_t b = static_cast<std::size_t>(active[k]);
        activeOf[b] = static_cast<int>(k);
        // The row pointers point into scoring.table.values, so that vector must outlive the strip
        // and not be reallocated.
        packed.bins[k] = {scoring.table.values.data() + scoring.table.rowStart[b], truncatedTarget(scoring.targets[b])};
    }
    packed.zeroEntryBins = 0;
    for (const SpanBin& bin : packed.bins) packed.zeroEntryBins += bin.row[0] == 0.0 ? 1 : 0;
    packed.columns.resize(active.size());
    packed.columnOf.assign(active.size(), -1);
    packed.seenInBuild.assign(active.size(), 0);
    packed.build = 0;
    // One row more than the sweep values, for the zero row, and room for every active bin as a
    // column.
    const std::size_t cells = (static_cast<std::size_t>(rowValues) + 1) * active.size();
    const std::vector<int> counts = binCounts(image);
    packed.narrow = true;
    // One bin above the limit turns the whole strip to 32-bit cells.
    for (int b : active) packed.narrow = packed.narrow && counts[static_cast<std::size_t>(b)] <= narrowCountLimit;
    packed.outer.assign(packed.narrow ? 0 : cells, 0);
    packed.inner.assign(packed.narrow ? 0 : cells, 0);
    packed.outer16.assign(packed.narrow ? cells : 0, 0);
    packed.both.clear();  // sized by the first build that needs it
    // Both groupings are made once, so a build can sweep along either axis without sorting again.
    groupByFixed(image, activeOf, true, image.extentY, packed.byYFirst, packed.byY);
    groupByFixed(image, activeOf, false, image.extentX, packed.byXFirst, packed.byX);
}

void buildStrips(const PointImage& image, StripSearch& strip) {
    if (!strip.packed.on) {
        buildPlainStrips(image, strip);
        return;
    }
    PackedStrips& packed = strip.packed;
    const int length = sweepExtent(strip);
    // The fixed axis is the one not swept: a sweep along x needs the points grouped by y.
    const std::vector<int>& first = strip.sweepX ? packed.byYFirst : packed.byXFirst;
    const std::vector<SweepPoint>& points = strip.sweepX ? packed.byY : packed.byX;
    const SpanSet& fixed = strip.fixed;
    const int outerLo = spanLo(fixed.startSpan), outerHi = spanHi(fixed.endSpan);
    // Must come before the fills, which take their row width and column numbers from it.
    chooseColumns(packed, first, points, outerLo, outerHi);
    // The inner counts are read only for a set of ranges whose inner range holds more than one row
    // (a single range's score reads only the outer counts).
    const bool single = spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0;
    const bool inner = !single && spanHi(fixed.startSpan) < spanLo(fixed.endSpan);
    const int innerLo = spanHi(fixed.startSpan), innerHi = spanLo(fixed.endSpan);
    if (packed.narrow && inner) {
        // outer16 already has a cell for every row and active bin, so its size fits both. Later
        // builds reuse the memory.
        if (packed.both.empty()) packed.both.assign(packed.outer16.size(), 0u);
        fillBothRows(packed.both.data(), packed, length, first, points, outerLo, outerHi, innerLo, innerHi);
    } else if (packed.narrow) {
        // Only the vector for this kind of set is refilled; both may still hold the cells of an
        // earlier build.
        fillPrefixRows(packed.outer16.data(), packed, length, first, points, outerLo, outerHi);
    } else {
        fillPrefixRows(packed.outer.data(), packed, length, first, points, outerLo, outerHi);
        if (inner) fillPrefixRows(packed.inner.data(), packed, length, first, points, innerLo, innerHi);
    }
}
