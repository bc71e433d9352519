/*
 * Builds, for each axis, a table of bit rows in which a bin's mask grows from row to row, and
 * later clears single points from it. buildPointMasks fills the bin records, row sizes and
 * coordinate-to-row maps first, because fillMaskAxis reads them to place each bit. takeOutPoints
 * finds a bit again by the point's place within its bin, so it needs the same grouped points, in
 * the same order, as the build. The hooks at the end tie each word type to the plans it serves.
 */
#pragma once
// The build of the point masks and the taking out of points, with their hooks for layout_entries.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "layouts/layout_plan.h"
#include "layouts/point_masks.h"
#include "support/check.h"
#include "support/huge_pages.h"

namespace quadseek {

namespace maskbuild {

// One axis: per row and bin the set of the bin's points whose coordinate lies below the row's
// distinct value (with Mask128, points past 64 in the high rows). A point enters one row past its
// value's rank; every later row holds it too.
template <class Word>
void fillMaskAxis(const PointMasks<Word>& masks, const BinPoints& points, const std::vector<int>& coords,
                  const std::vector<std::int32_t>& rowOf, std::vector<unsigned char>& low,
                  std::vector<unsigned char>& high) {
    // The last entry of rowOf counts all the distinct values, and row 0 holds no point, so there
    // is one row more than that count.
    const std::size_t rows = static_cast<std::size_t>(rowOf.back()) + 1;
    const std::size_t word = std::is_same_v<Word, Mask128> ? 8 : sizeof(Word);
    for (auto [table, bytes] : {std::pair{&low, masks.rowBytes}, std::pair{&high, masks.highRowBytes}}) {
        // The reserve fixes the table's address, so the huge-page advice can be given before
        // assign writes the pages for the first time; assign then stays within the capacity and
        // does not move the table.
        table->reserve(rows * bytes);
        adviseHugePages(table->data(), rows * bytes);
        table->assign(rows * bytes, 0);
    }
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        for (int p = points.first[k], i = 0; p < points.first[k + 1]; ++p, ++i) {
            const std::size_t r =
                static_cast<std::size_t>(rowOf[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])]) + 1;
            const unsigned char bit = static_cast<unsigned char>(1u << (i % 8));
            // Point 13 of a bin sets bit 5 of byte 1 in its first word; point 70 sets bit 6 of
            // byte 0 in its second word, which lies in the high rows at the bin's own place there.
            if (i < 64) low[r * masks.rowBytes + k * word + static_cast<std::size_t>(i / 8)] |= bit;
            else high[r * masks.highRowBytes + masks.bins[k].high * 8 + static_cast<std::size_t>((i - 64) / 8)] |= bit;
        }
    }
    // Rows must be taken in increasing order, since each one passes on what it has gathered. With
    // points of ranks 0 and 2, row 1 holds the first, row 2 inherits it, and row 3 holds both.
    for (auto [table, bytes] : {std::pair{&low, masks.rowBytes}, std::pair{&high, masks.highRowBytes}})
        for (std::size_t r = 1; r < rows; ++r) {
            unsigned char* __restrict row = table->data() + r * bytes;
            const unsigned char* __restrict above = row - bytes;
            for (std::size_t j = 0; j < bytes; ++j) row[j] |= above[j];
        }
}

}  // namespace maskbuild

template <class Word>
PointMasks<Word> buildPointMasks(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                                 const MaskShape& shape) {
    constexpr bool twoWords = std::is_same_v<Word, Mask128>;
    // Row sizes come from the shape but offsets within a row from Word; if they disagreed, bits
    // would land in another bin's mask or beyond the row.
    QUADSEEK_ASSERT(shape.maskBytes == (twoWords ? 16 : static_cast<int>(sizeof(Word))));
    PointMasks<Word> masks;
    masks.bins.resize(points.numBins());
    std::size_t high = 0;
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        const int b = scoring.bins.contributing[k];
        const bool two = twoWords && points.count(k) > 64;
        // Second words are packed in bin order, with high counting those handed out. Bins of 100,
        // 30 and 70 points get places 0, 0 and 1; the middle 0 is not read in the fill, as that
        // bin has no point past 64.
        masks.bins[k] = {two ? high++ : 0, two ? 2 : 1, scoring.bins.target[static_cast<std::size_t>(b)],
                         tableRow(scoring.table, b)};
    }
    masks.withoutSmallest = binsWithoutSmallest(scoring);
    masks.rowBytes = shape.rowBytes;
    masks.highRowBytes = shape.highRowBytes;
#if defined(__x86_64__) || defined(__i386__)
    // All three instruction sets must be present; on other processor families the flag keeps its
    // default, false.
    masks.popcount =
        __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("bmi");
#endif
    masks.rowX = rowsBelow(points.xs, image.extentX);
    masks.rowY = rowsBelow(points.ys, image.extentY);
    checkStopNow(scoring.stop);
    maskbuild::fillMaskAxis(masks, points, points.xs, masks.rowX, masks.x, masks.highX);
    checkStopNow(scoring.stop);
    maskbuild::fillMaskAxis(masks, points, points.ys, masks.rowY, masks.y, masks.highY);
    return masks;
}

namespace maskbuild {

// Clears point i of bin k in the rows from `from` on (those that hold it).
inline void clearBit(std::vector<unsigned char>& low, std::vector<unsigned char>& high, std::size_t rowBytes,
                     std::size_t highRowBytes, std::size_t word, const MaskBin& bin, std::size_t k, int i,
                     std::size_t from) {
    const bool inHigh = i >= 64;
    std::vector<unsigned char>& table = inHigh ? high : low;
    const std::size_t stride = inHigh ? highRowBytes : rowBytes;
    const std::size_t at =
        inHigh ? bin.high * 8 + static_cast<std::size_t>((i - 64) / 8) : k * word + static_cast<std::size_t>(i / 8);
    const unsigned char keep = static_cast<unsigned char>(~(1u << (i % 8)));
    // The table's size stands in for the number of rows, so the loop runs from the first row that
    // holds the point through the last.
    for (std::size_t r = from; r * stride < table.size(); ++r) table[r * stride + at] &= keep;
}

}  // namespace maskbuild

// Takes the points inside the box that are still alive out of both axes. alive is indexed by a
// point's place in the grouped points and is updated here, so a later box that overlaps this one
// passes over points already gone. The bit number i also counts dead points, because the build
// numbered them too.
template <class Word>
void takeOutPoints(PointMasks<Word>& masks, const BinPoints& points, std::vector<char>& alive, const ImageBox& box) {
    const std::size_t word = std::is_same_v<Word, Mask128> ? 8 : sizeof(Word);
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        for (int p = points.first[k], i = 0; p < points.first[k + 1]; ++p, ++i) {
            const std::size_t at = static_cast<std::size_t>(p);
            if (!alive[at] || !holds(box, points.xs[at], points.ys[at])) continue;
            alive[at] = 0;
            // The row after the point's rank is where the build first set its bit; starting later
            // would leave the point counted in a row.
            const std::size_t rowX = static_cast<std::size_t>(masks.rowX[static_cast<std::size_t>(points.xs[at])]) + 1;
            const std::size_t rowY = static_cast<std::size_t>(masks.rowY[static_cast<std::size_t>(points.ys[at])]) + 1;
            maskbuild::clearBit(masks.x, masks.highX, masks.rowBytes, masks.highRowBytes, word, masks.bins[k], k, i,
                                rowX);
            maskbuild::clearBit(masks.y, masks.highY, masks.rowBytes, masks.highRowBytes, word, masks.bins[k], k, i,
                                rowY);
        }
    }
}

// The hooks of layout_entries.h.
template <class Word>
bool planPicks(std::type_identity<PointMasks<Word>>, const EssLayoutPlan& plan) {
    // The mask bytes must equal the word's size exactly, so a plan with 4 mask bytes is refused by
    // 8-byte words although its masks would fit them.
    return plan.kind == EssLayoutKind::pointMasks &&
           plan.masks.maskBytes == (std::is_same_v<Word, Mask128> ? 16 : static_cast<int>(sizeof(Word)));
}
template <class Word>
PointMasks<Word> buildFromPlan(std::type_identity<PointMasks<Word>>, const PointImage& image, const Scoring& scoring,
                               const BinPoints& points, const EssLayoutPlan& plan) {
    return buildPointMasks<Word>(image, scoring, points, plan.masks);
}
template <class Word>
std::string layoutName(std::type_identity<PointMasks<Word>>) {
    return "point masks " + std::to_string(std::is_same_v<Word, Mask128> ? 128 : 8 * sizeof(Word));
}

}  // namespace quadseek
