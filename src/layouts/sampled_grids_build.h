/*
 * Turns grouped points into per-bin sampled grids and later takes points out of them in place. The
 * build lays out the members' cells and strip entries one after another, then fills the position
 * tables, from which every point gets its number on each axis; those numbers place it in both
 * strips and in the prefix grid. Removal derives the same numbers again, so it needs the same
 * points, in the same order, and the same members as the build. The plan hooks choose the entry
 * width, build and name the layout.
 */
#pragma once
// The build of the sampled grids and the taking out of points, with their hooks for layout_entries.h.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "layouts/layout_plan.h"
#include "layouts/sampled_grids.h"
#include "support/check.h"
#include "support/huge_pages.h"

namespace quadseek {

namespace sampledbuild {

// Table of one axis, row r and member j: member j's points whose coordinate lies below the r-th
// distinct value. A point of distinct value i is below the values from i + 1 on.
template <class Pos>
void fillPositions(std::vector<Pos>& table, const std::vector<std::int32_t>& rowOf, const std::vector<int>& coords,
                   const BinPoints& points, const std::vector<int>& members) {
    const std::size_t m = members.size(), rows = static_cast<std::size_t>(rowOf.back()) + 1;
    // Reserving first gives adviseHugePages an address before the table is written; the assign
    // that follows fits the reserved room, so it fills that same memory.
    table.reserve(rows * m);
    adviseHugePages(table.data(), rows * m * sizeof(Pos));
    table.assign(rows * m, 0);
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t k = static_cast<std::size_t>(members[j]);
        // Values 3, 3 and 7 have rows 0, 0 and 1, so rows 1 and 2 are tallied as 2 and 1; the
        // running sum below turns the column into 0, 2, 3.
        for (int p = points.first[k]; p < points.first[k + 1]; ++p)
            ++table[(static_cast<std::size_t>(rowOf[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])]) +
                     1) *
                        m +
                    j];
    }
    // Rows are summed in rising order because each adds the finished row above. The last row ends
    // as the bin's whole count.
    for (std::size_t r = 1; r < rows; ++r) {
        Pos* __restrict row = table.data() + r * m;
        const Pos* __restrict above = row - m;
        for (std::size_t j = 0; j < m; ++j) row[j] = static_cast<Pos>(row[j] + above[j]);
    }
}

// The numbers of member j's points along one axis: the points below their value, then those of
// the same value in the order of `points`.
template <class Pos>
void numberPoints(const std::vector<Pos>& table, const std::vector<std::int32_t>& rowOf, const std::vector<int>& coords,
                  const BinPoints& points, std::size_t k, std::size_t j, std::size_t m, std::vector<int>& cursor,
                  int* number) {
    const int first = points.first[k], last = points.first[k + 1];
    // Cursors are set just for the rows this bin touches, so what earlier bins or the other axis
    // left elsewhere is not read and needs no clearing. This pass must finish before numbers are
    // given out, or points of equal value would reset each other's cursor. Coordinates 7, 3, 3 get
    // the numbers 2, 0, 1.
    for (int p = first; p < last; ++p) {
        const std::size_t r =
            static_cast<std::size_t>(rowOf[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])]);
        cursor[r] = static_cast<int>(table[r * m + j]);
    }
    for (int p = first; p < last; ++p)
        number[p - first] =
            cursor[static_cast<std::size_t>(rowOf[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])])]++;
}

// Counts member j's points (those alive, when alive is given) into its sampled grid, then turns
// the counts into prefix counts: cell (i, j) holds the points with x number < i s and y number < j s.
template <class Pos>
void fillCells(SampledGrids<Pos>& grids, std::size_t j, const int* xNumber, const int* yNumber, int count,
               const char* alive) {
    const SampledBin& g = grids.bins[j];
    Pos* cell = grids.cells.data() + g.gridStart;
    const std::size_t stride = static_cast<std::size_t>(g.stride);
    for (int i = 0; i < count; ++i) {
        if (alive && !alive[i]) continue;
        // Number v lies below boundary i * s from i = (v >> shift) + 1 on: with s = 16, number 20
        // first counts at i = 2, below 32.
        const std::size_t a = (static_cast<std::size_t>(xNumber[i]) >> g.shift) + 1;
        const std::size_t b = (static_cast<std::size_t>(yNumber[i]) >> g.shift) + 1;
        // Points beyond the last boundary belong to no cell: with 40 points and stride 3, number
        // 35 gives 3 and is left to the strips.
        if (a < stride && b < stride) ++cell[a * stride + b];
    }
    // Row and column 0 stay zero, as no number lies below 0. Elsewhere the corner that both
    // neighbours counted is subtracted once; the result is at most the bin's points, so it fits
    // Pos.
    for (std::size_t a = 1; a < stride; ++a)
        for (std::size_t b = 1; b < stride; ++b)
            cell[a * stride + b] = static_cast<Pos>(cell[a * stride + b] + cell[(a - 1) * stride + b] +
                                                    cell[a * stride + b - 1] - cell[(a - 1) * stride + b - 1]);
}

// The argument only carries the type. With 16 bits a bin has at most 65535 points, so real numbers
// end at 65534 and a range ends at 65535 at most, which leaves the mark 65535 outside.
inline constexpr auto takenOut = [](auto pos) { return std::numeric_limits<decltype(pos)>::max(); };

}  // namespace sampledbuild

template <class Pos>
SampledGrids<Pos> buildSampledGrids(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                                    const SampledShape& shape) {
    QUADSEEK_ASSERT(sizeof(Pos) == 4 || !shape.wide());
    // sampledShift stays within this for narrow bins: at shift 8 even 65535 points need 256 * 256
    // = 65536 cells of the 262144 allowed.
    for ([[maybe_unused]] const int shift : shape.shift)
        QUADSEEK_ASSERT(sizeof(Pos) == 4 || shift <= 8);  // laneSum's bound
    SampledGrids<Pos> grids;
    const std::vector<int>& members = shape.members;
    const std::size_t m = members.size();
    grids.bins.resize(m);
    std::size_t cells = 0, strips = 0;
    for (std::size_t j = 0; j < m; ++j) {
        const int n = points.count(static_cast<std::size_t>(members[j])), shift = shape.shift[j];
        const int b = scoring.bins.contributing[static_cast<std::size_t>(members[j])];
        // The offsets are taken before this bin's sizes are added. The row is kept as a pointer,
        // so the score table has to outlive the grids.
        grids.bins[j] = {cells,
                         strips,
                         (n >> shift) + 1,
                         shift,
                         scoring.bins.target[static_cast<std::size_t>(b)],
                         tableRow(scoring.table, b)};
        cells += static_cast<std::size_t>(sampledCells(n, shift));
        strips += static_cast<std::size_t>(sampledStripEntries(n, shift));
    }
    // binsWithoutSmallest is given the scoring alone, so its places match j only when every bin is
    // a member; otherwise the list stays empty.
    if (m == points.numBins()) grids.withoutSmallest = binsWithoutSmallest(scoring);
#if defined(__x86_64__) || defined(__i386__)
    grids.avx2 = __builtin_cpu_supports("avx2");  // else the AVX2 copy of the count is never called
#endif
    grids.rowX = rowsBelow(points.xs, image.extentX);
    grids.rowY = rowsBelow(points.ys, image.extentY);
    sampledbuild::fillPositions(grids.posX, grids.rowX, points.xs, points, members);
    sampledbuild::fillPositions(grids.posY, grids.rowY, points.ys, points, members);

    grids.cells.reserve(cells);
    adviseHugePages(grids.cells.data(), cells * sizeof(Pos));
    grids.cells.assign(cells, 0);
    // Starting from the mark keeps the padding out of the counts: 40 points at shift 4 leave 8 of
    // 48 entries unwritten.
    grids.yOfX.assign(strips, sampledbuild::takenOut(Pos{}));
    grids.xOfY.assign(strips, sampledbuild::takenOut(Pos{}));
    std::vector<int> cursor(static_cast<std::size_t>(std::max(image.extentX, image.extentY)) + 1, 0);
    std::vector<int> xNumber(static_cast<std::size_t>(shape.mostPoints)),
        yNumber(static_cast<std::size_t>(shape.mostPoints));
    for (std::size_t j = 0; j < m; ++j) {
        checkStopNow(scoring.stop);
        const std::size_t k = static_cast<std::size_t>(members[j]);
        sampledbuild::numberPoints(grids.posX, grids.rowX, points.xs, points, k, j, m, cursor, xNumber.data());
        sampledbuild::numberPoints(grids.posY, grids.rowY, points.ys, points, k, j, m, cursor, yNumber.data());
        const int n = points.count(k);
        const std::size_t at = grids.bins[j].stripStart;
        for (int i = 0; i < n; ++i) {
            // The strips are inverse to each other: a point numbered 5 in x and 2 in y sets
            // yOfX[5] = 2 and xOfY[2] = 5.
            grids.yOfX[at + static_cast<std::size_t>(xNumber[static_cast<std::size_t>(i)])] =
                static_cast<Pos>(yNumber[static_cast<std::size_t>(i)]);
            grids.xOfY[at + static_cast<std::size_t>(yNumber[static_cast<std::size_t>(i)])] =
                static_cast<Pos>(xNumber[static_cast<std::size_t>(i)]);
        }
        sampledbuild::fillCells(grids, j, xNumber.data(), yNumber.data(), n, nullptr);
    }
    return grids;
}

// Takes the living points inside the box out of the member bins and clears their alive flags,
// which run parallel to `points`. The position tables stay as built, so the remaining points keep
// their numbers and a box still reads the same A to D.
template <class Pos>
void removeMemberPoints(SampledGrids<Pos>& grids, const std::vector<int>& members, const BinPoints& points,
                        std::vector<char>& alive, const ImageBox& box) {
    const std::size_t m = members.size();
    std::vector<int> cursor, xNumber, yNumber;
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t k = static_cast<std::size_t>(members[j]);
        const int first = points.first[k], n = points.count(k);
        bool lost = false;
        for (int p = first; p < first + n; ++p) {
            const std::size_t at = static_cast<std::size_t>(p);
            lost = lost || (alive[at] && holds(box, points.xs[at], points.ys[at]));
        }
        if (!lost) continue;
        cursor.resize(std::max(grids.rowX.size(), grids.rowY.size()));
        xNumber.resize(static_cast<std::size_t>(n));
        yNumber.resize(static_cast<std::size_t>(n));
        sampledbuild::numberPoints(grids.posX, grids.rowX, points.xs, points, k, j, m, cursor, xNumber.data());
        sampledbuild::numberPoints(grids.posY, grids.rowY, points.ys, points, k, j, m, cursor, yNumber.data());
        const std::size_t strip = grids.bins[j].stripStart;
        for (int i = 0; i < n; ++i) {
            const std::size_t at = static_cast<std::size_t>(first) + static_cast<std::size_t>(i);
            if (!alive[at] || !holds(box, points.xs[at], points.ys[at])) continue;
            alive[at] = 0;
            grids.yOfX[strip + static_cast<std::size_t>(xNumber[static_cast<std::size_t>(i)])] =
                sampledbuild::takenOut(Pos{});
            grids.xOfY[strip + static_cast<std::size_t>(yNumber[static_cast<std::size_t>(i)])] =
                sampledbuild::takenOut(Pos{});
        }
        const SampledBin& g = grids.bins[j];
        // fillCells adds to the cells, so the old prefix counts have to go first. It indexes alive
        // from the bin's first point, and the points just taken out are already cleared there.
        std::fill_n(grids.cells.data() + g.gridStart,
                    static_cast<std::size_t>(g.stride) * static_cast<std::size_t>(g.stride), Pos{0});
        sampledbuild::fillCells(grids, j, xNumber.data(), yNumber.data(), n, alive.data() + first);
    }
}

// The hooks of layout_entries.h: Pos by the most points of a bin.
template <class Pos>
bool planPicks(std::type_identity<SampledGrids<Pos>>, const EssLayoutPlan& plan) {
    // wide() matches one entry width, so of the 16-bit and 32-bit grids just one accepts a given
    // sampled plan.
    return plan.kind == EssLayoutKind::sampledGrids && (sizeof(Pos) == 4) == plan.sampled.wide();
}
template <class Pos>
SampledGrids<Pos> buildFromPlan(std::type_identity<SampledGrids<Pos>>, const PointImage& image, const Scoring& scoring,
                                const BinPoints& points, const EssLayoutPlan& plan) {
    return buildSampledGrids<Pos>(image, scoring, points, plan.sampled);
}
template <class Pos>
std::string layoutName(std::type_identity<SampledGrids<Pos>>) {
    return "sampled grids " + std::to_string(8 * sizeof(Pos));
}

}  // namespace quadseek
