#include "layouts/point_masks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "compressed/compressed_grid.h"
#include "layouts/box_set_bound.h"
#include "support/check.h"
#include "support/huge_pages.h"

namespace quadseek {

int maskBytesFor(int points) {
    for (int bytes : {1, 2, 4, 8, 16})
        if (points <= 8 * bytes) return bytes;
    return 0;
}

namespace {

std::size_t lowWordBytes(int maskBytes) { return static_cast<std::size_t>(maskBytes == 16 ? 8 : maskBytes); }

}  // namespace

MaskShape maskShape(const BinPoints& points, int distinctX, int distinctY) {
    MaskShape shape;
    int most = 0;
    for (std::size_t k = 0; k < points.numBins(); ++k) most = std::max(most, points.count(k));
    shape.maskBytes = maskBytesFor(most);
    if (shape.maskBytes == 0) return shape;
    shape.distinctX = distinctX;
    shape.distinctY = distinctY;
    shape.rowBytes = points.numBins() * lowWordBytes(shape.maskBytes);
    if (shape.maskBytes == 16)
        for (std::size_t k = 0; k < points.numBins(); ++k) shape.highRowBytes += points.count(k) > 64 ? 8 : 0;
    return shape;
}

std::uint64_t pointMaskTableBytes(const PointImage& image, const MaskShape& shape) {
    const std::uint64_t rows =
        static_cast<std::uint64_t>(shape.distinctX) + static_cast<std::uint64_t>(shape.distinctY) + 2;
    const std::uint64_t rowOf =
        (static_cast<std::uint64_t>(image.extentX) + static_cast<std::uint64_t>(image.extentY) + 2) *
        sizeof(std::int32_t);
    return rows * (shape.rowBytes + shape.highRowBytes) + rowOf;
}

std::uint64_t pointMaskBytes(const PointImage& image, const BinFacts& facts, const MaskShape& shape) {
    const std::uint64_t n = facts.contributing.size();
    return pointMaskTableBytes(image, shape) + n * (sizeof(MaskBin) + sizeof(int)) + binPointsBytes(image, facts);
}

namespace {

// One axis: per row and bin the set of the bin's points whose coordinate lies below the row's
// distinct value (with Mask128, points past 64 in the high rows). A point enters one row past its
// value's rank; every later row holds it too.
template <class Word>
void fillMaskAxis(const PointMasks<Word>& masks, const BinPoints& points, const std::vector<int>& coords,
                  const std::vector<std::int32_t>& rowOf, std::vector<unsigned char>& low,
                  std::vector<unsigned char>& high) {
    const std::size_t rows = static_cast<std::size_t>(rowOf.back()) + 1;
    const std::size_t word = std::is_same_v<Word, Mask128> ? 8 : sizeof(Word);
    for (auto [table, bytes] : {std::pair{&low, masks.rowBytes}, std::pair{&high, masks.highRowBytes}}) {
        table->reserve(rows * bytes);
        adviseHugePages(table->data(), rows * bytes);
        table->assign(rows * bytes, 0);
    }
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        for (int p = points.first[k], i = 0; p < points.first[k + 1]; ++p, ++i) {
            const std::size_t r =
                static_cast<std::size_t>(rowOf[static_cast<std::size_t>(coords[static_cast<std::size_t>(p)])]) + 1;
            const unsigned char bit = static_cast<unsigned char>(1u << (i % 8));
            if (i < 64) low[r * masks.rowBytes + k * word + static_cast<std::size_t>(i / 8)] |= bit;
            else high[r * masks.highRowBytes + masks.bins[k].high * 8 + static_cast<std::size_t>((i - 64) / 8)] |= bit;
        }
    }
    for (auto [table, bytes] : {std::pair{&low, masks.rowBytes}, std::pair{&high, masks.highRowBytes}})
        for (std::size_t r = 1; r < rows; ++r) {
            unsigned char* __restrict row = table->data() + r * bytes;
            const unsigned char* __restrict above = row - bytes;
            for (std::size_t j = 0; j < bytes; ++j) row[j] |= above[j];
        }
}

}  // namespace

template <class Word>
PointMasks<Word> buildPointMasks(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                                 const MaskShape& shape) {
    constexpr bool twoWords = std::is_same_v<Word, Mask128>;
    QUADSEEK_ASSERT(shape.maskBytes == (twoWords ? 16 : static_cast<int>(sizeof(Word))));
    PointMasks<Word> masks;
    masks.bins.resize(points.numBins());
    std::size_t high = 0;
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        const int b = scoring.bins.contributing[k];
        const bool two = twoWords && points.count(k) > 64;
        masks.bins[k] = {two ? high++ : 0, two ? 2 : 1, scoring.bins.target[static_cast<std::size_t>(b)],
                         tableRow(scoring.table, b)};
    }
    masks.withoutSmallest = binsWithoutSmallest(scoring);
    masks.rowBytes = shape.rowBytes;
    masks.highRowBytes = shape.highRowBytes;
#if defined(__x86_64__) || defined(__i386__)
    masks.popcount =
        __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("bmi");
#endif
    masks.rowX = rowsBelow(points.xs, image.extentX);
    masks.rowY = rowsBelow(points.ys, image.extentY);
    checkStopNow(scoring.stop);
    fillMaskAxis(masks, points, points.xs, masks.rowX, masks.x, masks.highX);
    checkStopNow(scoring.stop);
    fillMaskAxis(masks, points, points.ys, masks.rowY, masks.y, masks.highY);
    return masks;
}

namespace {

// Clears point i of bin k in the rows from `from` on (those that hold it).
void clearBit(std::vector<unsigned char>& low, std::vector<unsigned char>& high, std::size_t rowBytes,
              std::size_t highRowBytes, std::size_t word, const MaskBin& bin, std::size_t k, int i, std::size_t from) {
    const bool inHigh = i >= 64;
    std::vector<unsigned char>& table = inHigh ? high : low;
    const std::size_t stride = inHigh ? highRowBytes : rowBytes;
    const std::size_t at =
        inHigh ? bin.high * 8 + static_cast<std::size_t>((i - 64) / 8) : k * word + static_cast<std::size_t>(i / 8);
    const unsigned char keep = static_cast<unsigned char>(~(1u << (i % 8)));
    for (std::size_t r = from; r * stride < table.size(); ++r) table[r * stride + at] &= keep;
}

}  // namespace

template <class Word>
void removePoints(PointMasks<Word>& masks, const BinPoints& points, std::vector<char>& alive, const ImageBox& box) {
    const std::size_t word = std::is_same_v<Word, Mask128> ? 8 : sizeof(Word);
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        for (int p = points.first[k], i = 0; p < points.first[k + 1]; ++p, ++i) {
            const std::size_t at = static_cast<std::size_t>(p);
            if (!alive[at] || !holds(box, points.xs[at], points.ys[at])) continue;
            alive[at] = 0;
            const std::size_t rowX = static_cast<std::size_t>(masks.rowX[static_cast<std::size_t>(points.xs[at])]) + 1;
            const std::size_t rowY = static_cast<std::size_t>(masks.rowY[static_cast<std::size_t>(points.ys[at])]) + 1;
            clearBit(masks.x, masks.highX, masks.rowBytes, masks.highRowBytes, word, masks.bins[k], k, i, rowX);
            clearBit(masks.y, masks.highY, masks.rowBytes, masks.highRowBytes, word, masks.bins[k], k, i, rowY);
        }
    }
}

namespace {

inline int bitCount(Mask128 m) { return std::popcount(m[0]) + std::popcount(m[1]); }
template <class M>
inline int bitCount(M m) {
    return std::popcount(m);
}

template <class M>
inline M loadMask(const unsigned char* p) {
    M m;
    std::memcpy(&m, p, sizeof(M));
    return m;
}

// The rows of a box's four corner coordinates, in the order of BoxCorner, and in the high rows.
struct MaskBox {
    const unsigned char* row[4];
    const unsigned char* high[4];
};

template <class Word>
MaskBox maskBox(const PointMasks<Word>& masks, int xStart, int yStart, int xEnd, int yEnd) {
    const std::size_t rows[4] = {static_cast<std::size_t>(masks.rowX[static_cast<std::size_t>(xStart)]),
                                 static_cast<std::size_t>(masks.rowX[static_cast<std::size_t>(xEnd) + 1]),
                                 static_cast<std::size_t>(masks.rowY[static_cast<std::size_t>(yStart)]),
                                 static_cast<std::size_t>(masks.rowY[static_cast<std::size_t>(yEnd) + 1])};
    MaskBox box{};
    for (int i = 0; i < 4; ++i) {
        box.row[i] = (i < 2 ? masks.x : masks.y).data() + rows[i] * masks.rowBytes;
        box.high[i] = (i < 2 ? masks.highX : masks.highY).data() + rows[i] * masks.highRowBytes;
    }
    return box;
}

// A count is the size of the set of points at or above the box's first coordinate and below one
// past its last, on both axes. M is one bin's mask; a Mask128 takes its second word from the high rows.
template <class Word, class M>
struct MaskCounter {
    using Value = M;
    using Box = MaskBox;
    const PointMasks<Word>& layout;

    Box box(int xStart, int yStart, int xEnd, int yEnd) const { return maskBox(layout, xStart, yStart, xEnd, yEnd); }
    template <BoxCorner corner>
    static Value at(const Box& r, int k, const MaskBin& g) {
        constexpr int c = static_cast<int>(corner);
        if constexpr (std::is_same_v<M, Mask128>)
            return Mask128{loadMask<std::uint64_t>(r.row[c] + static_cast<std::size_t>(k) * 8),
                           loadMask<std::uint64_t>(r.high[c] + g.high * 8)};
        else return loadMask<M>(r.row[c] + static_cast<std::size_t>(k) * sizeof(M));
    }
    [[gnu::always_inline]] int count(const MaskBin&, M xa, M xb, M ya, M yb) const {
        return bitCount(static_cast<M>((xb & ~xa) & (yb & ~ya)));
    }
    template <class F>
    [[gnu::always_inline]] void forBin(const MaskBin&, const F& f) const {
        f(*this);
    }
};

// With Mask128 a bin's counter is chosen per bin: one word or two.
struct MixedMaskCounter {
    using Box = MaskBox;
    const PointMasks<Mask128>& layout;

    Box box(int xStart, int yStart, int xEnd, int yEnd) const { return maskBox(layout, xStart, yStart, xEnd, yEnd); }
    template <class F>
    [[gnu::always_inline]] void forBin(const MaskBin& g, const F& f) const {
        if (g.words == 2) f(MaskCounter<Mask128, Mask128>{layout});
        else f(MaskCounter<Mask128, std::uint64_t>{layout});
    }
};

template <class Word>
using CounterOf = std::conditional_t<std::is_same_v<Word, Mask128>, MixedMaskCounter, MaskCounter<Word, Word>>;

// One bound (b null) or a split's two.
template <class Word, class Rule>
void bounds(const PointMasks<Word>& masks, const Rule& rule, const BoxSet& a, const BoxSet* b, double& boundA,
            double& boundB) {
    const CounterOf<Word> counter{masks};
    if (b) boundloop::boundsOf(a, *b, counter, boundA, boundB, rule);
    else boundA = boundloop::boundOf(a, counter, rule);
}

// The same code compiled for the processor's bit-count instruction, chosen at run time.
#if defined(__x86_64__) || defined(__i386__)
template <class Word, class Rule>
[[gnu::target("popcnt,sse4.2,bmi"), gnu::flatten]] void boundsPopcount(const PointMasks<Word>& masks, const Rule& rule,
                                                                       const BoxSet& a, const BoxSet* b, double& boundA,
                                                                       double& boundB) {
    bounds(masks, rule, a, b, boundA, boundB);
}
#endif

template <class Word, class Rule>
void maskBounds(const PointMasks<Word>& masks, const Rule& rule, const BoxSet& a, const BoxSet* b, double& boundA,
                double& boundB) {
#if defined(__x86_64__) || defined(__i386__)
    if (masks.popcount) return boundsPopcount(masks, rule, a, b, boundA, boundB);
#endif
    bounds(masks, rule, a, b, boundA, boundB);
}

}  // namespace

template <class Word, class Rule>
double boxSetBound(const PointMasks<Word>& masks, const BoxSet& set, const Rule& rule) {
    if (holdsNoBox(set)) return worstScore;
    double bound = 0.0, unused = 0.0;
    maskBounds(masks, rule, set, nullptr, bound, unused);
    return bound;
}

template <class Word, class Rule>
void boxSetBounds(const PointMasks<Word>& masks, BoxSet& lower, BoxSet& upper, const Rule& rule) {
    if (holdsNoBox(lower) || holdsNoBox(upper)) {
        lower.bound = boxSetBound(masks, lower, rule);
        upper.bound = boxSetBound(masks, upper, rule);
        return;
    }
    maskBounds(masks, rule, lower, &upper, lower.bound, upper.bound);
}

template <class Word>
double boxSetBound(const PointMasks<Word>& masks, const BoxSet& set) {
    return boxSetBound(masks, set, boundloop::EssRule{});
}

template <class Word>
void boxSetBounds(const PointMasks<Word>& masks, BoxSet& lower, BoxSet& upper) {
    boxSetBounds(masks, lower, upper, boundloop::EssRule{});
}

#define QUADSEEK_POINT_MASKS(Word)                                                                                    \
    template PointMasks<Word> buildPointMasks(const PointImage&, const Scoring&, const BinPoints&, const MaskShape&); \
    template double boxSetBound(const PointMasks<Word>&, const BoxSet&);                                              \
    template void boxSetBounds(const PointMasks<Word>&, BoxSet&, BoxSet&);                                            \
    template void removePoints(PointMasks<Word>&, const BinPoints&, std::vector<char>&, const ImageBox&);             \
    template double boxSetBound(const PointMasks<Word>&, const BoxSet&, const CompressedRule<false>&);                \
    template double boxSetBound(const PointMasks<Word>&, const BoxSet&, const CompressedRule<true>&);                 \
    template double boxSetBound(const PointMasks<Word>&, const BoxSet&, const CompressedRule<false, true>&);          \
    template double boxSetBound(const PointMasks<Word>&, const BoxSet&, const CompressedRule<true, true>&);           \
    template void boxSetBounds(const PointMasks<Word>&, BoxSet&, BoxSet&, const CompressedRule<false>&);              \
    template void boxSetBounds(const PointMasks<Word>&, BoxSet&, BoxSet&, const CompressedRule<true>&);
QUADSEEK_POINT_MASKS(std::uint8_t)
QUADSEEK_POINT_MASKS(std::uint16_t)
QUADSEEK_POINT_MASKS(std::uint32_t)
QUADSEEK_POINT_MASKS(std::uint64_t)
QUADSEEK_POINT_MASKS(Mask128)

}  // namespace quadseek
