#include "layouts/mixed_grids.h"

#include <type_traits>
#include <utility>

#include "compressed/compressed_grid.h"
#include "layouts/box_set_bound.h"
#include "layouts/grid_count.h"
#include "layouts/sampled_count.h"
#include "support/check.h"

namespace quadseek {

// 32-byte vectors pass between the count's inlined helpers: no ABI of this file's reaches another.
#pragma GCC diagnostic ignored "-Wpsabi"

template <class Grids, class Sampled>
MixedGrids<Grids, Sampled> buildMixedGrids(const Scoring& scoring, Grids exact, Sampled sampled,
                                           std::vector<int> exactMembers, std::vector<int> sampledMembers) {
    MixedGrids<Grids, Sampled> grids{std::move(exact),        std::move(sampled),       {}, {},
                                     std::move(exactMembers), std::move(sampledMembers)};
    const std::size_t n = scoring.bins.contributing.size();
    QUADSEEK_ASSERT(grids.exactMembers.size() + grids.sampledMembers.size() == n);
    grids.bins.resize(n);
    for (std::size_t j = 0; j < grids.exactMembers.size(); ++j) {
        const GridBin& g = grids.exact.bins[j];
        grids.bins[static_cast<std::size_t>(grids.exactMembers[j])] = {g.gridStart,         0, g.stride, 0,
                                                                       static_cast<int>(j), 0, 0,        nullptr};
    }
    for (std::size_t j = 0; j < grids.sampledMembers.size(); ++j) {
        const SampledBin& g = grids.sampled.bins[j];
        grids.bins[static_cast<std::size_t>(grids.sampledMembers[j])] = {
            g.gridStart, g.stripStart, g.stride, g.shift, static_cast<int>(j), 1, 0, nullptr};
    }
    for (std::size_t k = 0; k < n; ++k) {
        const int b = scoring.bins.contributing[k];
        grids.bins[k].target = scoring.bins.target[static_cast<std::size_t>(b)];
        grids.bins[k].row = tableRow(scoring.table, b);
    }
    grids.withoutSmallest = binsWithoutSmallest(scoring);
    return grids;
}

std::uint64_t mixedGridRecordBytes(std::size_t contributing) {
    return contributing * (sizeof(MixedBin) + 2 * sizeof(int));
}

template <class Grids, class Sampled>
void removePoints(MixedGrids<Grids, Sampled>& grids, const BinPoints& points, std::vector<char>& alive,
                  const ImageBox& box) {
    removeMemberPoints(grids.exact, grids.exactMembers, points, alive, box);
    removeMemberPoints(grids.sampled, grids.sampledMembers, points, alive, box);
}

namespace {

template <class Layout>
struct CounterFor;
template <class RankY, class Cell>
struct CounterFor<PrefixGrids<RankY, Cell>> {
    using type = GridCounter<RankY, Cell>;
};
// Each bin counted through its part's counter, at its column there.
template <class Grids, class Sampled, SampledPath path>
struct MixedCounter {
    using Layout = MixedGrids<Grids, Sampled>;
    using Exact = typename CounterFor<Grids>::type;
    using Sparse = SampledCounter<typename decltype(Sampled::cells)::value_type, path>;
#if defined(QUADSEEK_CHECKS)
    static constexpr bool sharesCorners = false;  // the sanitizer build: one loop, not one per corner (the
                                                  // sharing itself is tested through the grids and masks)
#else
    static constexpr bool sharesCorners = true;
#endif
    struct Box {
        typename Exact::Box exact;
        typename Sparse::Box sampled;
    };
    // A part's counter seen from the mixed bins.
    template <class Part>
    struct Through {
        using Value = typename Part::Value;
        using Box = MixedCounter::Box;
        Part part;
        template <BoxCorner corner>
        static Value at(const Box& r, int, const MixedBin& g) {
            if constexpr (std::is_same_v<Part, Exact>) return Part::template at<corner>(r.exact, g.column, g);
            else return Part::template at<corner>(r.sampled, g.column, g);
        }
        [[gnu::always_inline]] int count(const MixedBin& g, Value a, Value b, Value c, Value d) const {
            return part.count(g, a, b, c, d);
        }
    };
    const Layout& layout;

    Box box(int xStart, int yStart, int xEnd, int yEnd) const {
        return {Exact{layout.exact}.box(xStart, yStart, xEnd, yEnd),
                Sparse{layout.sampled}.box(xStart, yStart, xEnd, yEnd)};
    }
    template <class F>
    [[gnu::always_inline]] void forBin(const MixedBin& g, const F& f) const {
        if (g.sampled) f(Through<Sparse>{Sparse{layout.sampled}});
        else f(Through<Exact>{Exact{layout.exact}});
    }
};

// As the sampled grids' (sampled_grids.cpp): no inlined AVX2 loop in the sanitizer build.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(QUADSEEK_CHECKS)
#define QUADSEEK_AVX2_LOOP 1
template <class Grids, class Sampled, class Rule>
[[gnu::target("avx2"), gnu::flatten]] void boundsAvx2(const MixedGrids<Grids, Sampled>& grids, const BoxSet& a,
                                                      const BoxSet* b, double& boundA, double& boundB,
                                                      const Rule& rule) {
    boundloop::boundOrPair(MixedCounter<Grids, Sampled, SampledPath::avx2Inline>{grids}, a, b, boundA, boundB, rule);
}
#endif

// As the sampled grids choose (sampled_grids.cpp).
template <class Grids, class Sampled, class Rule>
void mixedBounds(const MixedGrids<Grids, Sampled>& grids, const BoxSet& a, const BoxSet* b, double& boundA,
                 double& boundB, const Rule& rule) {
#if defined(QUADSEEK_AVX2_LOOP)
    constexpr bool narrow = sizeof(typename decltype(Sampled::cells)::value_type) == 2;
    if constexpr (narrow && std::is_same_v<Rule, boundloop::EssRule>)  // as the sampled grids choose
        if (grids.sampled.avx2) return boundsAvx2(grids, a, b, boundA, boundB, rule);
#endif
#if defined(__x86_64__) || defined(__i386__)
    if (grids.sampled.avx2)
        return boundloop::boundOrPair(MixedCounter<Grids, Sampled, SampledPath::avx2Call>{grids}, a, b, boundA, boundB,
                                      rule);
#endif
    boundloop::boundOrPair(MixedCounter<Grids, Sampled, SampledPath::plain>{grids}, a, b, boundA, boundB, rule);
}

}  // namespace

template <class Grids, class Sampled, class Rule>
double boxSetBound(const MixedGrids<Grids, Sampled>& grids, const BoxSet& set, const Rule& rule) {
    if (holdsNoBox(set)) return worstScore;
    double bound = 0.0, unused = 0.0;
    mixedBounds(grids, set, nullptr, bound, unused, rule);
    return bound;
}

template <class Grids, class Sampled, class Rule>
void boxSetBounds(const MixedGrids<Grids, Sampled>& grids, BoxSet& lower, BoxSet& upper, const Rule& rule) {
    if (holdsNoBox(lower) || holdsNoBox(upper)) {
        lower.bound = boxSetBound(grids, lower, rule);
        upper.bound = boxSetBound(grids, upper, rule);
        return;
    }
    mixedBounds(grids, lower, &upper, lower.bound, upper.bound, rule);
}

template <class Grids, class Sampled>
double boxSetBound(const MixedGrids<Grids, Sampled>& grids, const BoxSet& set) {
    return boxSetBound(grids, set, boundloop::EssRule{});
}

template <class Grids, class Sampled>
void boxSetBounds(const MixedGrids<Grids, Sampled>& grids, BoxSet& lower, BoxSet& upper) {
    boxSetBounds(grids, lower, upper, boundloop::EssRule{});
}

#define QUADSEEK_MIXED_GRIDS(G, S)                                                                           \
    template MixedGrids<G, S> buildMixedGrids(const Scoring&, G, S, std::vector<int>, std::vector<int>);     \
    template void removePoints(MixedGrids<G, S>&, const BinPoints&, std::vector<char>&, const ImageBox&);    \
    template double boxSetBound(const MixedGrids<G, S>&, const BoxSet&);                                     \
    template void boxSetBounds(const MixedGrids<G, S>&, BoxSet&, BoxSet&);                                   \
    template double boxSetBound(const MixedGrids<G, S>&, const BoxSet&, const CompressedRule<false>&);       \
    template double boxSetBound(const MixedGrids<G, S>&, const BoxSet&, const CompressedRule<true>&);        \
    template double boxSetBound(const MixedGrids<G, S>&, const BoxSet&, const CompressedRule<false, true>&); \
    template double boxSetBound(const MixedGrids<G, S>&, const BoxSet&, const CompressedRule<true, true>&);  \
    template void boxSetBounds(const MixedGrids<G, S>&, BoxSet&, BoxSet&, const CompressedRule<false>&);     \
    template void boxSetBounds(const MixedGrids<G, S>&, BoxSet&, BoxSet&, const CompressedRule<true>&);
using NarrowGrids = PrefixGrids<std::uint8_t, std::uint16_t>;
using WideGrids = PrefixGrids<std::int32_t, std::int32_t>;
QUADSEEK_MIXED_GRIDS(NarrowGrids, SampledGrids<std::uint16_t>)
QUADSEEK_MIXED_GRIDS(NarrowGrids, SampledGrids<std::uint32_t>)
QUADSEEK_MIXED_GRIDS(WideGrids, SampledGrids<std::uint16_t>)
QUADSEEK_MIXED_GRIDS(WideGrids, SampledGrids<std::uint32_t>)

}  // namespace quadseek
