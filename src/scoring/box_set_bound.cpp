#include "scoring/box_set_bound.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "scoring/bin_grids.h"

double boxSetBound(const BoxSet& set, const IntegralHistogram& histogram, Scoring& scoring) {
    if (holdsNoBox(set)) return worstScore;
    const int n = histogram.numBins;
    BoundScratch& scratch = scoring.scratch;
    boxCounts(scratch.upperCounts.data(), histogram, spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2));
    if (isSingleBox(set)) {
        // Its smallest box is the box itself, however thin: the bound is the exact score.
        std::copy_n(scratch.upperCounts.data(), n, scratch.lowerCounts.data());
    } else if (spanHi(set.x1) < spanLo(set.x2) && spanHi(set.y1) < spanLo(set.y2)) {
        boxCounts(scratch.lowerCounts.data(), histogram, spanHi(set.x1), spanHi(set.y1), spanLo(set.x2),
                  spanLo(set.y2));
    } else {
        std::fill_n(scratch.lowerCounts.data(), n, 0.0);
    }
    return clampAndSum(scoring, n);
}

namespace {

// How a bound counts one bin's points in a box. A counter gives the box's rows (one per corner
// coordinate, bins side by side), loads a bin's four corner values from them, and turns those into
// the count. Two layouts: prefix grids read through rank tables, and point masks.

// Prefix grids. T is the y ranks' type; with bytes (narrow grids) the x ranks come already
// multiplied by the stride, in 16 bits. C is the cell type (16 bits when every bin's counts fit).
template <class T, class C>
struct GridCounter {
    using XRow = std::conditional_t<sizeof(T) == 1, std::uint16_t, std::int32_t>;
    using YRow = T;
    using Value = std::size_t;
    struct Box {
        const XRow *xa, *xb;
        const YRow *ya, *yb;
    };
    const BinGrids& grids;
    const C* cells;

    explicit GridCounter(const BinGrids& g) : grids(g) {
        if constexpr (sizeof(C) == 2) cells = g.cells16.data();
        else cells = g.cells.data();
    }
    Box box(int xStart, int yStart, int xEnd, int yEnd) const {
        const int n = grids.numActive;
        if constexpr (sizeof(T) == 1)
            return {rankRow(grids.rankXStride16, n, xStart), rankRow(grids.rankXStride16, n, xEnd + 1),
                    rankRow(grids.rankY8, n, yStart), rankRow(grids.rankY8, n, yEnd + 1)};
        else
            return {rankRow(grids.rankX, n, xStart), rankRow(grids.rankX, n, xEnd + 1), rankRow(grids.rankY, n, yStart),
                    rankRow(grids.rankY, n, yEnd + 1)};
    }
    // Corner 0 x start, 1 x end + 1, 2 y start, 3 y end + 1.
    template <int corner>
    static Value at(const Box& r, int k, const GridBin& g) {
        if constexpr (corner >= 2) return static_cast<Value>((corner == 2 ? r.ya : r.yb)[k]);
        const XRow* row = corner == 0 ? r.xa : r.xb;
        if constexpr (sizeof(T) == 1) return static_cast<Value>(row[k]);
        else return static_cast<Value>(row[k]) * static_cast<Value>(g.stride);
    }
    [[gnu::always_inline]] int count(const GridBin& g, Value xa, Value xb, Value ya, Value yb) const {
        const C* cell = cells + g.gridStart;
        return cell[xb + yb] - cell[xa + yb] - cell[xb + ya] + cell[xa + ya];
    }
    // The counter for bin g: this one for every bin.
    template <class F>
    [[gnu::always_inline]] void forBin(const GridBin&, const F& f) const {
        f(*this);
    }
};

// Two 64-bit words, one vector register: the masks of bins with up to 128 points.
using Mask128 = std::uint64_t __attribute__((vector_size(16)));
inline int bitCount(Mask128 m) { return std::popcount(m[0]) + std::popcount(m[1]); }
template <class M>
inline int bitCount(M m) {
    return std::popcount(m);
}

// The rows of a box's four corner coordinates in the point masks, and in their second words.
struct MaskBox {
    const unsigned char* row[4];
    const unsigned char* high[4];
};

inline MaskBox maskBox(const BinGrids& grids, int xStart, int yStart, int xEnd, int yEnd) {
    const std::size_t rows[4] = {static_cast<std::size_t>(grids.maskRowX[static_cast<std::size_t>(xStart)]),
                                 static_cast<std::size_t>(grids.maskRowX[static_cast<std::size_t>(xEnd) + 1]),
                                 static_cast<std::size_t>(grids.maskRowY[static_cast<std::size_t>(yStart)]),
                                 static_cast<std::size_t>(grids.maskRowY[static_cast<std::size_t>(yEnd) + 1])};
    MaskBox box{};
    for (int i = 0; i < 4; ++i) {
        box.row[i] = (i < 2 ? grids.maskX : grids.maskY).data() + rows[i] * grids.maskRowBytes;
        box.high[i] = (i < 2 ? grids.maskHighX : grids.maskHighY).data() + rows[i] * grids.maskHighRowBytes;
    }
    return box;
}

template <class M>
inline M loadMask(const unsigned char* p) {
    M m;
    std::memcpy(&m, p, sizeof(M));
    return m;
}

// Point masks of M (one bin's set of points): a count is the size of the set of points at or above
// the box's first coordinate and below one past its last, on both axes. A bin's mask is the k-th M
// of a row; a Mask128 takes its second word from the high rows, at the bin's GridBin::gridStart.
template <class M>
struct MaskCounter {
    using Value = M;
    using Box = MaskBox;
    const BinGrids& grids;

    explicit MaskCounter(const BinGrids& g) : grids(g) {}
    Box box(int xStart, int yStart, int xEnd, int yEnd) const { return maskBox(grids, xStart, yStart, xEnd, yEnd); }
    template <int corner>
    static Value at(const Box& r, int k, const GridBin& g) {
        if constexpr (std::is_same_v<M, Mask128>)
            return Mask128{loadMask<std::uint64_t>(r.row[corner] + static_cast<std::size_t>(k) * 8),
                           loadMask<std::uint64_t>(r.high[corner] + g.gridStart * 8)};
        else return loadMask<M>(r.row[corner] + static_cast<std::size_t>(k) * sizeof(M));
    }
    [[gnu::always_inline]] int count(const GridBin&, M xa, M xb, M ya, M yb) const {
        return bitCount(static_cast<M>((xb & ~xa) & (yb & ~ya)));
    }
    template <class F>
    [[gnu::always_inline]] void forBin(const GridBin&, const F& f) const {
        f(*this);
    }
};

// Masks of bins with up to 128 points: a word per bin in the rows, and for a bin with more than 64
// points (GridBin::stride 16) a second word in the high rows, so most bins read and count one.
struct MixedMaskCounter {
    using Box = MaskBox;
    const BinGrids& grids;

    explicit MixedMaskCounter(const BinGrids& g) : grids(g) {}
    Box box(int xStart, int yStart, int xEnd, int yEnd) const { return maskBox(grids, xStart, yStart, xEnd, yEnd); }
    template <class F>
    [[gnu::always_inline]] void forBin(const GridBin& g, const F& f) const {
        if (g.stride == 16) f(MaskCounter<Mask128>(grids));
        else f(MaskCounter<std::uint64_t>(grids));
    }
};

// A box's four corner values in one bin.
template <class Counter>
struct Corners {
    typename Counter::Value xa, xb, ya, yb;
};

template <class Counter>
[[gnu::always_inline]] inline Corners<Counter> cornersOf(const typename Counter::Box& r, int k, const GridBin& g) {
    return {Counter::template at<0>(r, k, g), Counter::template at<1>(r, k, g), Counter::template at<2>(r, k, g),
            Counter::template at<3>(r, k, g)};
}

// Children of a split differ in one coordinate of each box (which: 0 x start, 1 x end, 2 y start,
// 3 y end; -1 unknown): the other corners are taken from the sibling, so their loads are shared.
template <int which, class Counter>
[[gnu::always_inline]] inline Corners<Counter> cornersLike(const Corners<Counter>& sibling,
                                                          const typename Counter::Box& r, int k, const GridBin& g) {
    if constexpr (which < 0) return cornersOf<Counter>(r, k, g);
    Corners<Counter> c = sibling;
    if constexpr (which == 0) c.xa = Counter::template at<0>(r, k, g);
    if constexpr (which == 1) c.xb = Counter::template at<1>(r, k, g);
    if constexpr (which == 2) c.ya = Counter::template at<2>(r, k, g);
    if constexpr (which == 3) c.yb = Counter::template at<3>(r, k, g);
    return c;
}

template <class Counter>
[[gnu::always_inline]] inline int countIn(const Counter& counter, const GridBin& g, const Corners<Counter>& c) {
    return counter.count(g, c.xa, c.xb, c.ya, c.yb);
}

// kind 0: lower counts are zeros, 1: the smallest box's counts, 2: the upper counts (one box).
// No smallest box: min(target, upper count), over the bins whose term can then be nonzero.
// Each bin's terms are computed by the counter forBin gives for it (C below).
template <class Counter>
double sumGridTermsWithoutSmallest(const Counter& counter, const typename Counter::Box& upper) {
    const GridBin* bins = counter.grids.bins.data();
    double s = 0.0;
    for (const int k : counter.grids.withoutSmallest) {
        const GridBin& b = bins[k];
        counter.forBin(b, [&](const auto& c) __attribute__((always_inline)) {
            using C = std::remove_cvref_t<decltype(c)>;
            s += b.row[std::min(b.target, countIn(c, b, cornersOf<C>(upper, k, b)))];
        });
    }
    return s;
}

template <int which, class Counter>
void sumPairWithoutSmallest(const Counter& counter, const typename Counter::Box& upperA,
                            const typename Counter::Box& upperB, double& boundA, double& boundB) {
    const GridBin* bins = counter.grids.bins.data();
    double a = 0.0, b = 0.0;
    for (const int k : counter.grids.withoutSmallest) {
        const GridBin& g = bins[k];
        counter.forBin(g, [&](const auto& c) __attribute__((always_inline)) {
            using C = std::remove_cvref_t<decltype(c)>;
            const Corners<C> uA = cornersOf<C>(upperA, k, g);
            const Corners<C> uB = cornersLike<which>(uA, upperB, k, g);
            a += g.row[std::min(g.target, countIn(c, g, uA))];
            b += g.row[std::min(g.target, countIn(c, g, uB))];
        });
    }
    boundA = a;
    boundB = b;
}

template <class Counter, int kind>
double sumGridTerms(const Counter& counter, const typename Counter::Box& upper, const typename Counter::Box& lower) {
    if constexpr (kind == 0) return sumGridTermsWithoutSmallest(counter, upper);
    const GridBin* bins = counter.grids.bins.data();
    double s = 0.0;
    for (int k = 0; k < counter.grids.numActive; ++k) {
        const GridBin& b = bins[k];
        counter.forBin(b, [&](const auto& c) __attribute__((always_inline)) {
            using C = std::remove_cvref_t<decltype(c)>;
            const int u = countIn(c, b, cornersOf<C>(upper, k, b));
            int best = std::min(b.target, u);
            if constexpr (kind == 1) best = std::min(std::max(b.target, countIn(c, b, cornersOf<C>(lower, k, b))), u);
            if constexpr (kind == 2) best = u;
            s += b.row[best];
        });
    }
    return s;
}

template <class Counter>
typename Counter::Box lowerBox(const Counter& counter, const BoxSet& set) {
    return counter.box(spanHi(set.x1), spanHi(set.y1), spanLo(set.x2), spanLo(set.y2));
}
template <class Counter>
typename Counter::Box upperBox(const Counter& counter, const BoxSet& set) {
    return counter.box(spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2));
}

int boundKind(const BoxSet& set) {
    if (isSingleBox(set)) return 2;
    return spanHi(set.x1) < spanLo(set.x2) && spanHi(set.y1) < spanLo(set.y2) ? 1 : 0;
}

template <class Counter>
double gridBoundOf(const BoxSet& set, const Counter& counter) {
    const typename Counter::Box upper = upperBox(counter, set);
    switch (boundKind(set)) {
        case 2: return sumGridTerms<Counter, 2>(counter, upper, upper);
        case 1: return sumGridTerms<Counter, 1>(counter, upper, lowerBox(counter, set));
        default: return sumGridTerms<Counter, 0>(counter, upper, upper);
    }
}

// Both children's sums in one pass over the bins: two independent in-order chains, one bin loop.
template <class Counter, int kindA, int kindB, int which>
void sumGridTermPair(const Counter& counter, const typename Counter::Box& upperA, const typename Counter::Box& lowerA,
                     const typename Counter::Box& upperB, const typename Counter::Box& lowerB, double& boundA,
                     double& boundB) {
    const GridBin* bins = counter.grids.bins.data();
    double a = 0.0, b = 0.0;
    for (int k = 0; k < counter.grids.numActive; ++k) {
        const GridBin& g = bins[k];
        counter.forBin(g, [&](const auto& c) __attribute__((always_inline)) {
            using C = std::remove_cvref_t<decltype(c)>;
            const Corners<C> uA = cornersOf<C>(upperA, k, g);
            const Corners<C> uB = cornersLike<which>(uA, upperB, k, g);
            const int ua = countIn(c, g, uA), ub = countIn(c, g, uB);
            int bestA = std::min(g.target, ua), bestB = std::min(g.target, ub);
            Corners<C> lA{};
            if constexpr (kindA == 1) {
                lA = cornersOf<C>(lowerA, k, g);
                bestA = std::min(std::max(g.target, countIn(c, g, lA)), ua);
            }
            if constexpr (kindA == 2) bestA = ua;
            if constexpr (kindB == 1) {
                const Corners<C> lB = kindA == 1 ? cornersLike<which>(lA, lowerB, k, g) : cornersOf<C>(lowerB, k, g);
                bestB = std::min(std::max(g.target, countIn(c, g, lB)), ub);
            }
            if constexpr (kindB == 2) bestB = ub;
            a += g.row[bestA];
            b += g.row[bestB];
        });
    }
    boundA = a;
    boundB = b;
}

// The one corner coordinate in which the children's boxes differ (-1 when none or several): the
// upper boxes, and the smallest boxes when both children have one.
int differingCorner(const BoxSet& a, const BoxSet& b, bool bothSmallest) {
    const int ua[4] = {spanLo(a.x1), spanHi(a.x2), spanLo(a.y1), spanHi(a.y2)};
    const int ub[4] = {spanLo(b.x1), spanHi(b.x2), spanLo(b.y1), spanHi(b.y2)};
    const int la[4] = {spanHi(a.x1), spanLo(a.x2), spanHi(a.y1), spanLo(a.y2)};
    const int lb[4] = {spanHi(b.x1), spanLo(b.x2), spanHi(b.y1), spanLo(b.y2)};
    int which = -1;
    for (int i = 0; i < 4; ++i) {
        if (ua[i] == ub[i] && (!bothSmallest || la[i] == lb[i])) continue;
        if (which >= 0) return -1;
        which = i;
    }
    return which;
}

template <class Counter, int kindA, int kindB>
void pairSharing(int which, const Counter& counter, const typename Counter::Box& upperA,
                 const typename Counter::Box& lowerA, const typename Counter::Box& upperB,
                 const typename Counter::Box& lowerB, double& boundA, double& boundB) {
    switch (which) {
        case 0: return sumGridTermPair<Counter, kindA, kindB, 0>(counter, upperA, lowerA, upperB, lowerB, boundA, boundB);
        case 1: return sumGridTermPair<Counter, kindA, kindB, 1>(counter, upperA, lowerA, upperB, lowerB, boundA, boundB);
        case 2: return sumGridTermPair<Counter, kindA, kindB, 2>(counter, upperA, lowerA, upperB, lowerB, boundA, boundB);
        case 3: return sumGridTermPair<Counter, kindA, kindB, 3>(counter, upperA, lowerA, upperB, lowerB, boundA, boundB);
        default: return sumGridTermPair<Counter, kindA, kindB, -1>(counter, upperA, lowerA, upperB, lowerB, boundA, boundB);
    }
}

template <class Counter, int kindA>
void pairWithKindA(const BoxSet& a, const BoxSet& b, const Counter& counter, double& boundA, double& boundB) {
    using Box = typename Counter::Box;
    const Box upperA = upperBox(counter, a);
    const Box upperB = upperBox(counter, b);
    const Box lowerA = kindA == 1 ? lowerBox(counter, a) : upperA;
    const int kindB = boundKind(b);
    const int which = differingCorner(a, b, kindA == 1 && kindB == 1);
    if constexpr (kindA == 0) {
        if (kindB == 0) {
            switch (which) {
                case 0: return sumPairWithoutSmallest<0>(counter, upperA, upperB, boundA, boundB);
                case 1: return sumPairWithoutSmallest<1>(counter, upperA, upperB, boundA, boundB);
                case 2: return sumPairWithoutSmallest<2>(counter, upperA, upperB, boundA, boundB);
                case 3: return sumPairWithoutSmallest<3>(counter, upperA, upperB, boundA, boundB);
                default: return sumPairWithoutSmallest<-1>(counter, upperA, upperB, boundA, boundB);
            }
        }
    }
    if (kindA == 0 || kindB == 0) {
        // One child scores over fewer bins than the other: two passes.
        boundA = gridBoundOf(a, counter);
        boundB = gridBoundOf(b, counter);
        return;
    }
    switch (kindB) {
        case 0: return pairSharing<Counter, kindA, 0>(which, counter, upperA, lowerA, upperB, upperB, boundA, boundB);
        case 1:
            return pairSharing<Counter, kindA, 1>(which, counter, upperA, lowerA, upperB, lowerBox(counter, b), boundA,
                                                  boundB);
        default: return pairSharing<Counter, kindA, 2>(which, counter, upperA, lowerA, upperB, upperB, boundA, boundB);
    }
}

template <class Counter>
void boundsOf(const BoxSet& a, const BoxSet& b, const Counter& counter, double& boundA, double& boundB) {
    switch (boundKind(a)) {
        case 0: return pairWithKindA<Counter, 0>(a, b, counter, boundA, boundB);
        case 1: return pairWithKindA<Counter, 1>(a, b, counter, boundA, boundB);
        default: return pairWithKindA<Counter, 2>(a, b, counter, boundA, boundB);
    }
}

// One bound (b == nullptr) or a split's two, with the counter the grids' layout calls for.
template <class Counter>
void boundsWith(const BinGrids& grids, const BoxSet& a, const BoxSet* b, double& boundA, double& boundB) {
    const Counter counter(grids);
    if (b) boundsOf(a, *b, counter, boundA, boundB);
    else boundA = gridBoundOf(a, counter);
}

// The mask counters twice: once where the processor has a bit-count instruction, once without.
#if defined(__x86_64__) || defined(__i386__)
// M void: masks of one or two words (MixedMaskCounter).
template <class M>
using MaskCounterOf = std::conditional_t<std::is_void_v<M>, MixedMaskCounter, MaskCounter<M>>;

template <class M>
[[gnu::target("popcnt,sse4.2,bmi"), gnu::flatten]] void maskBoundsPopcount(const BinGrids& grids, const BoxSet& a,
                                                                 const BoxSet* b, double& boundA, double& boundB) {
    boundsWith<MaskCounterOf<M>>(grids, a, b, boundA, boundB);
}
#endif
template <class M>
void maskBounds(const BinGrids& grids, const BoxSet& a, const BoxSet* b, double& boundA, double& boundB) {
#if defined(__x86_64__) || defined(__i386__)
    if (grids.popcount) return maskBoundsPopcount<M>(grids, a, b, boundA, boundB);
#endif
    boundsWith<MaskCounterOf<M>>(grids, a, b, boundA, boundB);
}

void layoutBounds(const BinGrids& grids, const BoxSet& a, const BoxSet* b, double& boundA, double& boundB) {
    switch (grids.maskBytes) {
        case 1: return maskBounds<std::uint8_t>(grids, a, b, boundA, boundB);
        case 2: return maskBounds<std::uint16_t>(grids, a, b, boundA, boundB);
        case 4: return maskBounds<std::uint32_t>(grids, a, b, boundA, boundB);
        case 8: return maskBounds<std::uint64_t>(grids, a, b, boundA, boundB);
        case 16: return maskBounds<void>(grids, a, b, boundA, boundB);
        default: break;
    }
    if (grids.narrowCells && grids.narrow) return boundsWith<GridCounter<std::uint8_t, std::uint16_t>>(grids, a, b, boundA, boundB);
    if (grids.narrowCells) return boundsWith<GridCounter<std::int32_t, std::uint16_t>>(grids, a, b, boundA, boundB);
    if (grids.narrow) return boundsWith<GridCounter<std::uint8_t, std::int32_t>>(grids, a, b, boundA, boundB);
    boundsWith<GridCounter<std::int32_t, std::int32_t>>(grids, a, b, boundA, boundB);
}

}  // namespace

double gridBoxSetBound(const BoxSet& set, const BinGrids& grids) {
    if (holdsNoBox(set)) return worstScore;
    double bound = 0.0, unused = 0.0;
    layoutBounds(grids, set, nullptr, bound, unused);
    return bound;
}

void gridBoxSetBounds(const BoxSet& a, const BoxSet& b, const BinGrids& grids, double& boundA, double& boundB) {
    if (holdsNoBox(a) || holdsNoBox(b)) {
        boundA = gridBoxSetBound(a, grids);
        boundB = gridBoxSetBound(b, grids);
        return;
    }
    layoutBounds(grids, a, &b, boundA, boundB);
}
