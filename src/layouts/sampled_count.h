#pragma once
// The counter of the sampled grids (box_set_bound.h), for their own bound and for the mixed grids.
// Strips are compared in 32-byte vectors of GCC's vector extensions, compiled for AVX2 where the
// processor has it and as SSE2 pairs otherwise; the counts are the same. A counter's SampledPath
// says which copy it counts with; countWith (here and in mixed_count.h) picks it for the processor,
// with the AVX2 count inlined into an AVX2 bound loop (layout_entries.h) where that applies.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "layouts/box_set_bound.h"
#include "layouts/sampled_grids.h"
#include "scoring/box_set.h"

namespace quadseek {

namespace sampled {

template <class Pos>
struct Lanes;
template <>
struct Lanes<std::uint16_t> {
    using Vec = std::uint16_t __attribute__((vector_size(32)));
    using Signed = std::int16_t __attribute__((vector_size(32)));
    static constexpr int count = 16;
    static constexpr Signed first = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};
template <>
struct Lanes<std::uint32_t> {
    using Vec = std::uint32_t __attribute__((vector_size(32)));
    using Signed = std::int32_t __attribute__((vector_size(32)));
    static constexpr int count = 8;
    static constexpr Signed first = {0, 1, 2, 3, 4, 5, 6, 7};
};

// A range [lo, lo + width) of Pos values, for signed lane compares: v is in it when
// v - lo, unsigned and wrapping in Pos, is below width, that is when v - (lo - half), read as
// signed, is below width - half (half: Pos's top bit). A taken-out point's largest Pos is in no
// range a count asks, every range ending at or below a bin's points.
template <class Pos>
struct StripRange {
    Pos shiftedLo;
    typename Lanes<Pos>::Signed limit;
};
template <class Pos>
[[gnu::always_inline]] inline StripRange<Pos> stripRange(Pos lo, Pos width) {
    constexpr Pos half = static_cast<Pos>(Pos{1} << (8 * sizeof(Pos) - 1));
    using S = typename Lanes<Pos>::Signed;
    using E = std::remove_reference_t<decltype(S{}[0])>;
    return {static_cast<Pos>(lo - half), S{} + static_cast<E>(static_cast<Pos>(width - half))};
}

// Adds to `hits`, per lane, the entries of block[0 .. below) that lie in the range (lanes as
// signed counts; subtracted when negative is set).
template <class Pos, bool negative>
[[gnu::always_inline]] inline void addStrip(typename Lanes<Pos>::Signed& hits, const Pos* block, unsigned size,
                                            unsigned below, const StripRange<Pos>& range) {
    using L = Lanes<Pos>;
    using S = typename L::Signed;
    using E = std::remove_reference_t<decltype(S{}[0])>;
    const typename L::Vec lo = typename L::Vec{} + range.shiftedLo;
    S at = L::first;
    const S end = S{} + static_cast<E>(below);
    for (unsigned i = 0; i < size; i += L::count) {
        typename L::Vec v;
        std::memcpy(&v, block + i, sizeof v);
        const S in = (reinterpret_cast<S>(v - lo) < range.limit) & (at < end);  // -1 per entry counted
        if constexpr (negative) hits += in;
        else hits -= in;
        at += static_cast<E>(L::count);
    }
}

// The sum of the lanes (each a small signed count). With 16-bit positions a bin has at most
// 65535 points, so its blocks are at most 256 long (sampledShift): each lane is within 4 * 256 / 16
// / 2 = 32 of 0, biased by 64 it is positive and below 128, so the four 16-bit lanes of each
// 64-bit word add without carries across lanes, and one multiply adds the four sums.
[[gnu::always_inline]] inline int laneSum(Lanes<std::uint16_t>::Signed v) {
    using Words = std::uint64_t __attribute__((vector_size(32)));
    constexpr std::int16_t bias = 64;
    const Words w = reinterpret_cast<Words>(v + bias);
    const std::uint64_t four = w[0] + w[1] + w[2] + w[3];
    return static_cast<int>((four * 0x0001000100010001ull) >> 48) - 16 * bias;
}
[[gnu::always_inline]] inline int laneSum(Lanes<std::uint32_t>::Signed v) {
    using Words = std::int64_t __attribute__((vector_size(32)));
    const Words w = reinterpret_cast<Words>(v);
    std::int64_t total = 0;
    for (int i = 0; i < 4; ++i) total += static_cast<std::int32_t>(w[i]) + static_cast<std::int32_t>(w[i] >> 32);
    return static_cast<int>(total);
}

}  // namespace sampled

// A box [A, B) x [C, D) in a bin's numbers: with a = A / s and so on, the points of x number
// below X and y number below Y are cell (X / s, Y / s), plus those of the partial x block X / s
// whose y number is below Y, plus those of the partial y block Y / s whose x number is below
// s (X / s). The box's four corners give cells(b, d) - cells(a, d) - cells(b, c) + cells(a, c),
// plus the partial x blocks of B and less those of A with y number in [C, D), plus the partial y
// blocks of D and less those of C with x number in [s a, s b).
template <class Pos>
[[gnu::always_inline]] inline int sampledCountOf(const Pos* cell, const Pos* xs, const Pos* ys, std::size_t stride,
                                                 unsigned shift, unsigned A, unsigned B, unsigned C, unsigned D) {
    const unsigned size = 1u << shift, part = size - 1;
    const std::size_t a = A >> shift, b = B >> shift, c = C >> shift, d = D >> shift;
    const int sampled = static_cast<int>(cell[b * stride + d]) - static_cast<int>(cell[a * stride + d]) -
                        static_cast<int>(cell[b * stride + c]) + static_cast<int>(cell[a * stride + c]);
    const auto yRange = sampled::stripRange<Pos>(static_cast<Pos>(C), static_cast<Pos>(D - C));
    const auto xRange = sampled::stripRange<Pos>(static_cast<Pos>(a << shift), static_cast<Pos>((b - a) << shift));
    typename sampled::Lanes<Pos>::Signed hits{};
    const auto strips = [&](unsigned blockSize) __attribute__((always_inline)) {
        sampled::addStrip<Pos, false>(hits, xs + (b << shift), blockSize, B & part, yRange);
        sampled::addStrip<Pos, true>(hits, xs + (a << shift), blockSize, A & part, yRange);
        sampled::addStrip<Pos, false>(hits, ys + (d << shift), blockSize, D & part, xRange);
        sampled::addStrip<Pos, true>(hits, ys + (c << shift), blockSize, C & part, xRange);
    };
    // The smallest blocks, the most common, with their size known here.
    if (shift == sampledMinShift) strips(1u << sampledMinShift);
    else strips(size);
    return sampled + sampled::laneSum(hits);
}

// The count compiled once as SSE2 pairs and once for AVX2 (sampled_grids.cpp), out of line: for
// processors without AVX2 and for 32-bit positions (bins of over 65535 points, few), so that only
// the AVX2 loops over 16-bit positions carry the count inlined.
template <class Pos>
int sampledCount(const Pos* cell, const Pos* xs, const Pos* ys, std::size_t stride, unsigned shift, unsigned A,
                 unsigned B, unsigned C, unsigned D);
#if defined(__x86_64__) || defined(__i386__)
#define QUADSEEK_AVX2 [[gnu::target("avx2")]]
#else
#define QUADSEEK_AVX2
#endif
template <class Pos>
QUADSEEK_AVX2 int sampledCountAvx2(const Pos* cell, const Pos* xs, const Pos* ys, std::size_t stride, unsigned shift,
                                   unsigned A, unsigned B, unsigned C, unsigned D);

// How a sampled counter counts: through the out-of-line copies (plain: SSE2 pairs, avx2Call:
// AVX2) or with the AVX2 count inlined into an AVX2 bound loop (avx2Inline, sampled_grids.cpp).
enum class SampledPath { plain, avx2Call, avx2Inline };

template <class Pos, SampledPath path = SampledPath::plain>
struct SampledCounter {
    using Layout = SampledGrids<Pos>;
    using Value = unsigned;
    static constexpr bool sharesCorners = false;  // a count costs far more than its four position loads
    struct Box {
        const Pos *xa, *xb, *ya, *yb;
    };
    const Layout& layout;

    Box box(int xStart, int yStart, int xEnd, int yEnd) const {
        const std::size_t m = layout.bins.size();
        return {layout.posX.data() + static_cast<std::size_t>(layout.rowX[static_cast<std::size_t>(xStart)]) * m,
                layout.posX.data() + static_cast<std::size_t>(layout.rowX[static_cast<std::size_t>(xEnd) + 1]) * m,
                layout.posY.data() + static_cast<std::size_t>(layout.rowY[static_cast<std::size_t>(yStart)]) * m,
                layout.posY.data() + static_cast<std::size_t>(layout.rowY[static_cast<std::size_t>(yEnd) + 1]) * m};
    }
    // Bin: SampledBin, or a record with the same fields (MixedBin).
    template <BoxCorner corner, class Bin>
    static Value at(const Box& r, int k, const Bin&) {
        const Pos* row = corner == BoxCorner::xStart   ? r.xa
                         : corner == BoxCorner::xEnd   ? r.xb
                         : corner == BoxCorner::yStart ? r.ya
                                                       : r.yb;
        return static_cast<Value>(row[k]);
    }
    template <class Bin>
    [[gnu::always_inline]] int count(const Bin& g, Value A, Value B, Value C, Value D) const {
        const Pos* cell = layout.cells.data() + g.gridStart;
        const Pos* xs = layout.yOfX.data() + g.stripStart;
        const Pos* ys = layout.xOfY.data() + g.stripStart;
        const std::size_t stride = static_cast<std::size_t>(g.stride);
        const unsigned shift = static_cast<unsigned>(g.shift);
        if constexpr (path == SampledPath::avx2Inline)
            return sampledCountOf<Pos>(cell, xs, ys, stride, shift, A, B, C, D);
        else if constexpr (path == SampledPath::avx2Call)
            return sampledCountAvx2<Pos>(cell, xs, ys, stride, shift, A, B, C, D);
        else return sampledCount<Pos>(cell, xs, ys, stride, shift, A, B, C, D);
    }
    template <class F>
    [[gnu::always_inline]] void forBin(const SampledBin&, const F& f) const {
        f(*this);
    }
};

// The AVX2 loop with the count inlined; the sanitizer build (invariant checks on) calls the same
// count out of line instead, which compiles in minutes rather than an hour under its instrumentation.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(QUADSEEK_CHECKS)
#define QUADSEEK_AVX2_LOOP 1
#endif

// f(counter, instructions). ESS's rule only takes the inlined AVX2 loop: CESS's rules take the
// out-of-line count (the same counts, a smaller program).
template <class Pos, class Rule, class F>
void countWith(const SampledGrids<Pos>& grids, const Rule&, const F& f) {
#if defined(QUADSEEK_AVX2_LOOP)
    if constexpr (sizeof(Pos) == 2 && std::is_same_v<Rule, boundloop::EssRule>)
        if (grids.avx2)
            return f(SampledCounter<Pos, SampledPath::avx2Inline>{grids}, InstructionsTag<Instructions::avx2>{});
#endif
#if defined(__x86_64__) || defined(__i386__)
    if (grids.avx2) return f(SampledCounter<Pos, SampledPath::avx2Call>{grids}, InstructionsTag<Instructions::plain>{});
#endif
    f(SampledCounter<Pos, SampledPath::plain>{grids}, InstructionsTag<Instructions::plain>{});
}

}  // namespace quadseek

#pragma GCC diagnostic pop
