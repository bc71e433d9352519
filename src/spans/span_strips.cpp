/*
 * Builds, for the fixed ranges of a span search, running point counts per bin, so that the counts
 * of a span along the sweep come from the difference of two rows. setUpSpanStrips comes first: it
 * groups the image's points by y and by x and sizes the count buffers for the largest build. With
 * fixed and sweepX set, buildStrips then picks the grouping and the columns and refills those same
 * buffers. removePoints thins the groups in place, so its effect reaches the counts only at the
 * next buildStrips.
 */
#include "spans/span_strips.h"

#include <algorithm>
#include <type_traits>

#include "support/check.h"

namespace quadseek {

namespace {

// Points of the contributing bins grouped by their fixed coordinate (fixedIsY: y), each with its
// coordinate along the sweep, in image order within a group.
void groupByFixed(const PointImage& image, const std::vector<int>& slotOf, bool fixedIsY, int extent,
                  std::vector<int>& first, std::vector<SweepPoint>& points) {
    // A counting sort: group v is tallied at v + 1, so the running sum turns first[v] into the
    // start of group v. With extent 3 and coordinates 0, 2, 2 the tallies 0, 1, 0, 2 become 0, 1,
    // 1, 3. Coordinates must lie in [0, extent).
    first.assign(static_cast<std::size_t>(extent) + 1, 0);
    for (const FeaturePoint& p : image.points) ++first[static_cast<std::size_t>(fixedIsY ? p.y : p.x) + 1];
    for (int v = 0; v < extent; ++v) first[static_cast<std::size_t>(v) + 1] += first[static_cast<std::size_t>(v)];
    // Every bin with a point contributes, so every point is grouped.
    points.resize(image.points.size());
    // Write cursors, one per group, kept apart so that first still holds the group starts
    // afterwards.
    std::vector<int> next(first.begin(), first.end() - 1);
    for (const FeaturePoint& p : image.points) {
        const int f = fixedIsY ? p.y : p.x;
        points[static_cast<std::size_t>(next[static_cast<std::size_t>(f)]++)] = {
            fixedIsY ? p.x : p.y, slotOf[static_cast<std::size_t>(p.bin)]};
    }
}

// Row j of counts: per column, the points with fixed coordinate in [lo, hi] and sweep coordinate < j.
template <class Cell>
void fillPrefixRows(Cell* counts, const StripColumns& columns, int length, const std::vector<int>& first,
                    const std::vector<SweepPoint>& points, int lo, int hi) {
    const std::size_t n = static_cast<std::size_t>(columns.numColumns);
    // The buffer still holds the last build, perhaps with another number of columns and so another
    // row width; row 0 stays zero.
    std::fill_n(counts, (static_cast<std::size_t>(length) + 1) * n, 0);
    // An empty range leaves all counts 0 and must not reach the lookups in first.
    if (lo <= hi) {
        // Groups lie one after another, so the points of rows lo to hi are one contiguous run.
        for (int i = first[static_cast<std::size_t>(lo)]; i < first[static_cast<std::size_t>(hi) + 1]; ++i) {
            const SweepPoint& p = points[static_cast<std::size_t>(i)];
            const std::size_t column = static_cast<std::size_t>(columns.columnOf[static_cast<std::size_t>(p.bin)]);
            // A point at coordinate a first counts in row a + 1, so span [s, e] holds row e + 1
            // minus row s. With points at 2 and 5, span [3, 5] gives 2 - 1 = 1.
            ++counts[(static_cast<std::size_t>(p.along) + 1) * n + column];
        }
    }
    for (std::size_t j = 1; j <= static_cast<std::size_t>(length); ++j) {
        Cell* row = counts + j * n;
        const Cell* previous = row - n;
        for (std::size_t k = 0; k < n; ++k) row[k] = static_cast<Cell>(row[k] + previous[k]);
    }
}

// Row j of both: per column, (count in [outerLo, outerHi]) << 16 | (count in [innerLo, innerHi]) of
// the points with sweep coordinate < j; the inner range lies within the outer one.
void fillBothRows(std::uint32_t* counts, const StripColumns& columns, int length, const std::vector<int>& first,
                  const std::vector<SweepPoint>& points, int outerLo, int outerHi, int innerLo, int innerHi) {
    const std::size_t n = static_cast<std::size_t>(columns.numColumns);
    std::fill_n(counts, (static_cast<std::size_t>(length) + 1) * n, 0u);
    for (int v = outerLo; v <= outerHi; ++v) {
        // One addition raises both halves: three outer points, one of them also inner, sum to
        // 0x30001. With at most narrowCountLimit points per bin the low half cannot carry into the
        // high one, and as neither half falls from row to row, subtracting an earlier row borrows
        // nothing.
        const std::uint32_t weight = 0x10000u + (innerLo <= v && v <= innerHi ? 1u : 0u);
        for (int i = first[static_cast<std::size_t>(v)]; i < first[static_cast<std::size_t>(v) + 1]; ++i) {
            const SweepPoint& p = points[static_cast<std::size_t>(i)];
            const std::size_t column = static_cast<std::size_t>(columns.columnOf[static_cast<std::size_t>(p.bin)]);
            counts[(static_cast<std::size_t>(p.along) + 1) * n + column] += weight;
        }
    }
    for (std::size_t j = 1; j <= static_cast<std::size_t>(length); ++j) {
        std::uint32_t* row = counts + j * n;
        const std::uint32_t* previous = row - n;
        for (std::size_t k = 0; k < n; ++k) row[k] += previous[k];
    }
}

// The columns of this build: the bins met in [lo, hi] and those whose count-0 entry is not +-0.0.
void chooseColumns(StripColumns& columns, const std::vector<int>& first, const std::vector<SweepPoint>& points, int lo,
                   int hi) {
    // A new build number makes the marks of earlier builds stale without clearing them. It starts
    // at 1, since seenInBuild starts at 0.
    const int build = ++columns.build;
    // Only bins whose count-0 entry is +-0.0 need to be met; with none, every bin is a column.
    if (columns.zeroEntryBins > 0 && lo <= hi)
        for (int i = first[static_cast<std::size_t>(lo)]; i < first[static_cast<std::size_t>(hi) + 1]; ++i)
            columns.seenInBuild[static_cast<std::size_t>(points[static_cast<std::size_t>(i)].bin)] = build;
    int n = 0;
    // A bin left out keeps an old columnOf entry. The fill functions do not read it, because a bin
    // with a point in [lo, hi] gets a column here.
    for (std::size_t k = 0; k < columns.bins.size(); ++k) {
        if (columns.seenInBuild[k] == build || !(columns.bins[k].row[0] == 0.0)) {
            columns.columnOf[k] = n;
            columns.columns[static_cast<std::size_t>(n++)] = columns.bins[k];
        }
    }
    columns.numColumns = n;
}

// The row pointers refer to the scoring's table rather than copy it, so that table must outlive
// the strips.
StripColumns stripColumns(const Scoring& scoring) {
    StripColumns columns;
    const std::size_t n = scoring.bins.contributing.size();
    columns.bins.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const int b = scoring.bins.contributing[k];
        columns.bins[k] = {tableRow(scoring.table, b), scoring.bins.target[static_cast<std::size_t>(b)],
                           scoring.bins.targetAbove[static_cast<std::size_t>(b)]};
        columns.zeroEntryBins += columns.bins[k].row[0] == 0.0 ? 1 : 0;
    }
    // Room for all contributing bins, so chooseColumns can write any choice of columns without
    // growing the vector.
    columns.columns.resize(n);
    columns.columnOf.assign(n, -1);
    columns.seenInBuild.assign(n, 0);
    return columns;
}

// Without inner counts both stays empty, and buildStrips must then not be given a set that needs
// them.
void sizeCounts(NarrowCounts& counts, std::size_t cells, bool innerCounts) {
    counts.outer.assign(cells, 0);
    counts.both.assign(innerCounts ? cells : 0, 0);
}

void sizeCounts(WideCounts& counts, std::size_t cells, bool innerCounts) {
    counts.outer.assign(cells, 0);
    counts.inner.assign(innerCounts ? cells : 0, 0);
}

}  // namespace

template <class Counts>
SpanStrips<Counts> setUpSpanStrips(const PointImage& image, const Scoring& scoring, int length, bool innerCounts) {
    // The outer parentheses keep the comma of is_same_v from splitting the macro's argument.
    // Narrow counts would wrap for a bin with more than narrowCountLimit points.
    QUADSEEK_ASSERT((std::is_same_v<Counts, WideCounts> || sweepsNarrow(scoring.bins)));
    SpanStrips<Counts> strips;
    strips.extentX = image.extentX;
    strips.extentY = image.extentY;
    strips.stop = scoring.stop;
    strips.columns = stripColumns(scoring);
    // Maps a bin number to its place among the contributing bins. The -1 of other bins must not
    // reach a point, as that place is later used as an index.
    std::vector<int> slotOf(scoring.bins.points.size(), -1);
    for (std::size_t k = 0; k < scoring.bins.contributing.size(); ++k)
        slotOf[static_cast<std::size_t>(scoring.bins.contributing[k])] = static_cast<int>(k);
    // Each grouping walks all the points, so a stop request is looked at before, between and after
    // them; the exception frees what was built so far.
    checkStopNow(scoring.stop);
    groupByFixed(image, slotOf, true, image.extentY, strips.points.byYFirst, strips.points.byY);
    checkStopNow(scoring.stop);
    groupByFixed(image, slotOf, false, image.extentX, strips.points.byXFirst, strips.points.byX);
    checkStopNow(scoring.stop);
    // Sized for the case where all contributing bins are columns. A later sweep longer than length
    // may not fit, which buildStrips asserts.
    sizeCounts(strips.counts, (static_cast<std::size_t>(length) + 1) * scoring.bins.contributing.size(), innerCounts);
    return strips;
}

// Mirrors the allocations of setUpSpanStrips and must change with them. For length 9, two bins and
// narrow inner counts, the cells take 10 * 2 * (2 + 4) = 120 bytes.
std::uint64_t spanStripsBytes(const PointImage& image, const BinFacts& facts, int length, bool innerCounts) {
    const std::uint64_t n = facts.contributing.size();
    const std::uint64_t cells = (static_cast<std::uint64_t>(length) + 1) * n;
    const std::uint64_t cellBytes = sweepsNarrow(facts)
                                        ? sizeof(std::uint16_t) + (innerCounts ? sizeof(std::uint32_t) : 0)
                                        : sizeof(std::int32_t) * (innerCounts ? 2 : 1);
    const std::uint64_t columns = n * (2 * sizeof(SpanBin) + 2 * sizeof(int));
    const std::uint64_t points =
        (static_cast<std::uint64_t>(image.extentX) + static_cast<std::uint64_t>(image.extentY) + 2) * sizeof(int) +
        2 * image.points.size() * sizeof(SweepPoint);
    // Scratch memory: slotOf plus one set of cursors. The two groupings run one after the other,
    // so only the larger extent counts.
    const std::uint64_t grouping = (facts.points.size() + std::max(image.extentX, image.extentY)) * sizeof(int);
    return cells * cellBytes + columns + points + grouping;
}

namespace {

// Keeps, in each group v, the points outside [alongLo, alongHi] when v lies in [lo, hi].
void removeFromGroups(std::vector<int>& first, std::vector<SweepPoint>& points, int lo, int hi, int alongLo,
                      int alongHi) {
    std::size_t kept = 0;
    // The old start of the group is carried here, since first[v] has already been overwritten with
    // the new one.
    int begin = 0;
    for (std::size_t v = 0; v + 1 < first.size(); ++v) {
        const int end = first[v + 1];
        const bool inRange = lo <= static_cast<int>(v) && static_cast<int>(v) <= hi;
        for (int i = begin; i < end; ++i) {
            const SweepPoint p = points[static_cast<std::size_t>(i)];
            // Compacts in place: kept never passes i, so no unread point is overwritten. If group
            // 0 loses one point, starts 0, 2, 3 become 0, 1, 2.
            if (!inRange || p.along < alongLo || p.along > alongHi) points[kept++] = p;
        }
        begin = end;
        first[v + 1] = static_cast<int>(kept);
    }
    points.resize(kept);
}

}  // namespace

// Both groupings must lose the same points, or sweeps along x and along y would count different
// images; hence the swapped axes. The box includes its edges.
void removePoints(SweepPoints& points, const ImageBox& box) {
    removeFromGroups(points.byYFirst, points.byY, box.y1, box.y2, box.x1, box.x2);
    removeFromGroups(points.byXFirst, points.byX, box.x1, box.x2, box.y1, box.y2);
}

template <class Counts>
void buildStrips(SpanStrips<Counts>& strips) {
    const int length = sweepExtent(strips);
    const std::vector<int>& first = strips.sweepX ? strips.points.byYFirst : strips.points.byXFirst;
    const std::vector<SweepPoint>& points = strips.sweepX ? strips.points.byY : strips.points.byX;
    const SpanSet& fixed = strips.fixed;
    const int outerLo = spanLo(fixed.startSpan), outerHi = spanHi(fixed.endSpan);
    // Must come before the fills, which take their row width and column places from it. The inner
    // range lies within the outer one, so these columns serve both.
    chooseColumns(strips.columns, first, points, outerLo, outerHi);
    // The inner counts are read only for a set of ranges whose inner range holds more than one row
    // (a single range's score reads only the outer counts).
    const bool single = spanWidth(fixed.startSpan) == 0 && spanWidth(fixed.endSpan) == 0;
    const bool inner = !single && spanHi(fixed.startSpan) < spanLo(fixed.endSpan);
    // Starts in [2, 4] and ends in [7, 9] give the outer range [2, 9] and the inner range [4, 7].
    const int innerLo = spanHi(fixed.startSpan), innerHi = spanLo(fixed.endSpan);
    [[maybe_unused]] const std::size_t cells =
        (static_cast<std::size_t>(length) + 1) * static_cast<std::size_t>(strips.columns.numColumns);
    QUADSEEK_ASSERT(strips.counts.outer.size() >= cells);
    if constexpr (std::is_same_v<Counts, NarrowCounts>) {
        // Here outer is not refilled and keeps an earlier build's counts, so a reader must choose
        // between the two buffers by this same condition.
        if (inner) {
            QUADSEEK_ASSERT(strips.counts.both.size() >= cells);
            fillBothRows(strips.counts.both.data(), strips.columns, length, first, points, outerLo, outerHi, innerLo,
                         innerHi);
        } else {
            fillPrefixRows(strips.counts.outer.data(), strips.columns, length, first, points, outerLo, outerHi);
        }
    } else {
        fillPrefixRows(strips.counts.outer.data(), strips.columns, length, first, points, outerLo, outerHi);
        if (inner) {
            QUADSEEK_ASSERT(strips.counts.inner.size() >= cells);
            fillPrefixRows(strips.counts.inner.data(), strips.columns, length, first, points, innerLo, innerHi);
        }
    }
}

// The template bodies are visible only here, so other sources link against these instances; a
// further counts type needs its own pair.
template SpanStrips<NarrowCounts> setUpSpanStrips(const PointImage&, const Scoring&, int, bool);
template SpanStrips<WideCounts> setUpSpanStrips(const PointImage&, const Scoring&, int, bool);
template void buildStrips(SpanStrips<NarrowCounts>&);
template void buildStrips(SpanStrips<WideCounts>&);

}  // namespace quadseek
