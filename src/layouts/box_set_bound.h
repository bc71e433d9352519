#pragma once
// The box-set bound over any count layout, written once: a layout supplies a counter (BoxCounter),
// which gives a box's corner rows, and per bin a bin counter (BinCounter), which loads the bin's
// four corner values from them and turns those into the bin's count. See docs/design.md ("ESS
// bound") for why the bound reads what it reads.

#include <algorithm>
#include <concepts>
#include <type_traits>

#include "scoring/box_set.h"

namespace quadseek {

// The counter of one bin record Bin: Value, a corner's value, and the count of four corner values.
template <class C, class Bin>
concept BinCounter = requires(const C& c, const typename C::Box& r, const Bin& g, typename C::Value v) {
    { C::template at<BoxCorner::xStart>(r, 0, g) } -> std::convertible_to<typename C::Value>;
    { C::template at<BoxCorner::yEnd>(r, 0, g) } -> std::convertible_to<typename C::Value>;
    { c.count(g, v, v, v, v) } -> std::same_as<int>;
};

// A layout's counter: the rows of a box's corners (Box, box()), the layout's bins and those scored
// without a smallest box, and forBin(bin, f), which calls f with the BinCounter of that bin (one
// type per bin kind). sharesCorners (optional, true when absent): see withCorner below.
template <class C>
concept BoxCounter = requires(const C& c) {
    typename C::Box;
    { c.box(0, 0, 0, 0) } -> std::same_as<typename C::Box>;
    c.layout.bins.data();
    { c.layout.withoutSmallest.data() } -> std::convertible_to<const int*>;
};

// The processor instructions a bound loop is compiled for (layout_entries.h): plain, the bit-count
// instruction (point masks), AVX2 (sampled grids' inlined count). Chosen at run time by the layout.
enum class Instructions { plain, popcount, avx2 };
template <Instructions i>
using InstructionsTag = std::integral_constant<Instructions, i>;

// The loop's functions are inlined into each layout's bound function, so that a copy compiled for
// other instructions (target("avx2")) holds the whole loop; in the sanitizer build (invariant
// checks on) they are ordinary inline functions: the same code, compiled in minutes, not hours.
#if defined(QUADSEEK_CHECKS)
#define QUADSEEK_BOUND_LOOP inline
#else
#define QUADSEEK_BOUND_LOOP [[gnu::always_inline]] inline
#endif

namespace boundloop {

// How a bound treats a set: its kind, and the entry of a bin's row it adds when the bin's count lies
// between lower and upper (k is the bin's place among the contributing bins). ESS's rule: the clamp
// of the truncated target, the kinds of boundKind.
struct EssRule {
    static BoundKind kind(const BoxSet& set) { return boundKind(set); }
    template <class Bin>
    [[gnu::always_inline]] double entry(const Bin& b, int, int lower, int upper) const {
        return b.row[std::min(std::max(b.target, lower), upper)];
    }
    template <class Bin>
    [[gnu::always_inline]] double entryUpTo(const Bin& b, int, int upper) const {
        return b.row[std::min(b.target, upper)];
    }
};

// A box's four corner values in one bin.
template <class Counter>
struct Corners {
    typename Counter::Value xa, xb, ya, yb;
};

template <class Counter, class Bin>
[[gnu::always_inline]] inline Corners<Counter> cornersOf(const typename Counter::Box& r, int k, const Bin& g) {
    return {Counter::template at<BoxCorner::xStart>(r, k, g), Counter::template at<BoxCorner::xEnd>(r, k, g),
            Counter::template at<BoxCorner::yStart>(r, k, g), Counter::template at<BoxCorner::yEnd>(r, k, g)};
}

// Children of a split differ in one coordinate of each box: the other corners come from the
// sibling, so their loads are shared.
template <BoxCorner which, class Counter, class Bin>
[[gnu::always_inline]] inline Corners<Counter> cornersLike(const Corners<Counter>& sibling,
                                                           const typename Counter::Box& r, int k, const Bin& g) {
    if constexpr (which == BoxCorner::none) return cornersOf<Counter>(r, k, g);
    Corners<Counter> c = sibling;
    if constexpr (which == BoxCorner::xStart) c.xa = Counter::template at<BoxCorner::xStart>(r, k, g);
    if constexpr (which == BoxCorner::xEnd) c.xb = Counter::template at<BoxCorner::xEnd>(r, k, g);
    if constexpr (which == BoxCorner::yStart) c.ya = Counter::template at<BoxCorner::yStart>(r, k, g);
    if constexpr (which == BoxCorner::yEnd) c.yb = Counter::template at<BoxCorner::yEnd>(r, k, g);
    return c;
}

template <class Counter, class Bin>
[[gnu::always_inline]] inline int countIn(const Counter& counter, const Bin& g, const Corners<Counter>& c) {
    return counter.count(g, c.xa, c.xb, c.ya, c.yb);
}

// Without a smallest box the lower counts are 0: min(target, upper count), over the bins whose
// term can then be nonzero. Each bin's terms come from the counter forBin gives for it (C below).
template <class Counter, class Rule>
QUADSEEK_BOUND_LOOP double sumWithoutSmallest(const Counter& counter, const Rule& rule,
                                              const typename Counter::Box& upper) {
    const auto* bins = counter.layout.bins.data();
    double s = 0.0;
    for (const int k : counter.layout.withoutSmallest) {
        const auto& b = bins[k];
        counter.forBin(
            b, [&](const auto& c) __attribute__((always_inline)) {
                using C = std::remove_cvref_t<decltype(c)>;
                static_assert(BinCounter<C, std::remove_cvref_t<decltype(b)>>);
                s += rule.entryUpTo(b, k, countIn(c, b, cornersOf<C>(upper, k, b)));
            });
    }
    return s;
}

template <BoxCorner which, class Counter, class Rule>
QUADSEEK_BOUND_LOOP void sumPairWithoutSmallest(const Counter& counter, const Rule& rule,
                                                const typename Counter::Box& upperA,
                                                const typename Counter::Box& upperB, double& boundA, double& boundB) {
    const auto* bins = counter.layout.bins.data();
    double a = 0.0, b = 0.0;
    for (const int k : counter.layout.withoutSmallest) {
        const auto& g = bins[k];
        counter.forBin(
            g, [&](const auto& c) __attribute__((always_inline)) {
                using C = std::remove_cvref_t<decltype(c)>;
                static_assert(BinCounter<C, std::remove_cvref_t<decltype(g)>>);
                const Corners<C> uA = cornersOf<C>(upperA, k, g);
                const Corners<C> uB = cornersLike<which, C>(uA, upperB, k, g);
                a += rule.entryUpTo(g, k, countIn(c, g, uA));
                b += rule.entryUpTo(g, k, countIn(c, g, uB));
            });
    }
    boundA = a;
    boundB = b;
}

template <class Counter, BoundKind kind, class Rule>
QUADSEEK_BOUND_LOOP double sumTerms(const Counter& counter, const Rule& rule, const typename Counter::Box& upper,
                                    const typename Counter::Box& lower) {
    if constexpr (kind == BoundKind::withoutSmallest) return sumWithoutSmallest(counter, rule, upper);
    const auto* bins = counter.layout.bins.data();
    const int n = static_cast<int>(counter.layout.bins.size());
    double s = 0.0;
    for (int k = 0; k < n; ++k) {
        const auto& b = bins[k];
        counter.forBin(
            b, [&](const auto& c) __attribute__((always_inline)) {
                using C = std::remove_cvref_t<decltype(c)>;
                static_assert(BinCounter<C, std::remove_cvref_t<decltype(b)>>);
                const int u = countIn(c, b, cornersOf<C>(upper, k, b));
                if constexpr (kind == BoundKind::withSmallest) {
                    s += rule.entry(b, k, countIn(c, b, cornersOf<C>(lower, k, b)), u);
                } else {
                    if constexpr (requires { rule.singleEntry(b, k, u); }) s += rule.singleEntry(b, k, u);
                    else s += b.row[u];
                }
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

template <BoxCounter Counter, class Rule = EssRule>
QUADSEEK_BOUND_LOOP double boundOf(const BoxSet& set, const Counter& counter, const Rule& rule = {}) {
    const typename Counter::Box upper = upperBox(counter, set);
    switch (rule.kind(set)) {
        case BoundKind::singleBox: return sumTerms<Counter, BoundKind::singleBox>(counter, rule, upper, upper);
        case BoundKind::withSmallest:
            return sumTerms<Counter, BoundKind::withSmallest>(counter, rule, upper, lowerBox(counter, set));
        default: return sumTerms<Counter, BoundKind::withoutSmallest>(counter, rule, upper, upper);
    }
}

// Both children's sums in one pass over the bins: two independent in-order chains, one bin loop.
template <class Counter, BoundKind kindA, BoundKind kindB, BoxCorner which, class Rule>
QUADSEEK_BOUND_LOOP void sumTermPair(const Counter& counter, const Rule& rule, const typename Counter::Box& upperA,
                                     const typename Counter::Box& lowerA, const typename Counter::Box& upperB,
                                     const typename Counter::Box& lowerB, double& boundA, double& boundB) {
    const auto* bins = counter.layout.bins.data();
    const int n = static_cast<int>(counter.layout.bins.size());
    double a = 0.0, b = 0.0;
    for (int k = 0; k < n; ++k) {
        const auto& g = bins[k];
        counter.forBin(
            g, [&](const auto& c) __attribute__((always_inline)) {
                using C = std::remove_cvref_t<decltype(c)>;
                static_assert(BinCounter<C, std::remove_cvref_t<decltype(g)>>);
                const Corners<C> uA = cornersOf<C>(upperA, k, g);
                const Corners<C> uB = cornersLike<which, C>(uA, upperB, k, g);
                const int ua = countIn(c, g, uA), ub = countIn(c, g, uB);
                Corners<C> lA{};
                if constexpr (kindA == BoundKind::withSmallest) {
                    lA = cornersOf<C>(lowerA, k, g);
                    a += rule.entry(g, k, countIn(c, g, lA), ua);
                } else {
                    a += g.row[ua];
                }
                if constexpr (kindB == BoundKind::withSmallest) {
                    const Corners<C> lB = kindA == BoundKind::withSmallest ? cornersLike<which, C>(lA, lowerB, k, g)
                                                                           : cornersOf<C>(lowerB, k, g);
                    b += rule.entry(g, k, countIn(c, g, lB), ub);
                } else {
                    b += g.row[ub];
                }
            });
    }
    boundA = a;
    boundB = b;
}

// The one corner in which the children's boxes differ (none when they differ in none or several):
// the largest boxes, and the smallest boxes when both children have one.
inline BoxCorner differingCorner(const BoxSet& a, const BoxSet& b, bool bothSmallest) {
    const int ua[4] = {spanLo(a.x1), spanHi(a.x2), spanLo(a.y1), spanHi(a.y2)};
    const int ub[4] = {spanLo(b.x1), spanHi(b.x2), spanLo(b.y1), spanHi(b.y2)};
    const int la[4] = {spanHi(a.x1), spanLo(a.x2), spanHi(a.y1), spanLo(a.y2)};
    const int lb[4] = {spanHi(b.x1), spanLo(b.x2), spanHi(b.y1), spanLo(b.y2)};
    int which = -1;
    for (int i = 0; i < 4; ++i) {
        if (ua[i] == ub[i] && (!bothSmallest || la[i] == lb[i])) continue;
        if (which >= 0) return BoxCorner::none;
        which = i;
    }
    return static_cast<BoxCorner>(which);
}

// Whether the children's shared corners are loaded once: a counter may say no (sharesCorners
// false) when its loads are cheap beside its count, so that its loops are compiled once, not per corner.
template <class Counter>
constexpr bool sharesCorners() {
    if constexpr (requires { Counter::sharesCorners; }) return Counter::sharesCorners;
    else return true;
}

// Calls f with the corner as a compile-time constant (none when the counter shares no corners).
template <class Counter, class F>
[[gnu::always_inline]] inline void withCorner(BoxCorner which, const F& f) {
    if constexpr (!sharesCorners<Counter>()) return f(std::integral_constant<BoxCorner, BoxCorner::none>{});
    switch (which) {
        case BoxCorner::xStart: return f(std::integral_constant<BoxCorner, BoxCorner::xStart>{});
        case BoxCorner::xEnd: return f(std::integral_constant<BoxCorner, BoxCorner::xEnd>{});
        case BoxCorner::yStart: return f(std::integral_constant<BoxCorner, BoxCorner::yStart>{});
        case BoxCorner::yEnd: return f(std::integral_constant<BoxCorner, BoxCorner::yEnd>{});
        default: return f(std::integral_constant<BoxCorner, BoxCorner::none>{});
    }
}

template <class Counter, BoundKind kindA, class Rule>
QUADSEEK_BOUND_LOOP void pairWithKindA(const BoxSet& a, const BoxSet& b, const Counter& counter, const Rule& rule,
                                       double& boundA, double& boundB) {
    using Box = typename Counter::Box;
    const Box upperA = upperBox(counter, a);
    const Box upperB = upperBox(counter, b);
    const Box lowerA = kindA == BoundKind::withSmallest ? lowerBox(counter, a) : upperA;
    const BoundKind kindB = rule.kind(b);
    const BoxCorner which = differingCorner(a, b, kindA == BoundKind::withSmallest && kindB == BoundKind::withSmallest);
    if (kindA == BoundKind::withoutSmallest && kindB == BoundKind::withoutSmallest)
        return withCorner<Counter>(
            which, [&](auto corner) __attribute__((always_inline)) {
                sumPairWithoutSmallest<decltype(corner)::value>(counter, rule, upperA, upperB, boundA, boundB);
            });
    if (kindA == BoundKind::withoutSmallest || kindB == BoundKind::withoutSmallest) {
        // One child scores over fewer bins than the other: two passes.
        boundA = boundOf(a, counter, rule);
        boundB = boundOf(b, counter, rule);
        return;
    }
    if constexpr (kindA != BoundKind::withoutSmallest) {
        const Box lowerB = kindB == BoundKind::withSmallest ? lowerBox(counter, b) : upperB;
        withCorner<Counter>(
            which, [&](auto corner) __attribute__((always_inline)) {
                if (kindB == BoundKind::withSmallest)
                    sumTermPair<Counter, kindA, BoundKind::withSmallest, decltype(corner)::value>(
                        counter, rule, upperA, lowerA, upperB, lowerB, boundA, boundB);
                else
                    sumTermPair<Counter, kindA, BoundKind::singleBox, decltype(corner)::value>(
                        counter, rule, upperA, lowerA, upperB, lowerB, boundA, boundB);
            });
    }
}

// Both bounds of a split's children, the same values as two boundOf calls.
template <BoxCounter Counter, class Rule = EssRule>
QUADSEEK_BOUND_LOOP void boundsOf(const BoxSet& a, const BoxSet& b, const Counter& counter, double& boundA,
                                  double& boundB, const Rule& rule = {}) {
    switch (rule.kind(a)) {
        case BoundKind::withoutSmallest:
            return pairWithKindA<Counter, BoundKind::withoutSmallest>(a, b, counter, rule, boundA, boundB);
        case BoundKind::withSmallest:
            return pairWithKindA<Counter, BoundKind::withSmallest>(a, b, counter, rule, boundA, boundB);
        default: return pairWithKindA<Counter, BoundKind::singleBox>(a, b, counter, rule, boundA, boundB);
    }
}

// One bound (b null) or a split's two, over a counter.
template <BoxCounter Counter, class Rule>
void boundOrPair(const Counter& counter, const BoxSet& a, const BoxSet* b, double& boundA, double& boundB,
                 const Rule& rule) {
    if (b) boundsOf(a, *b, counter, boundA, boundB, rule);
    else boundA = boundOf(a, counter, rule);
}

}  // namespace boundloop

}  // namespace quadseek
