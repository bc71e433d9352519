#pragma once
// The counter of the mixed grids (box_set_bound.h): each bin counted through its part's counter.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#include <type_traits>

#include "layouts/box_set_bound.h"
#include "layouts/grid_count.h"
#include "layouts/mixed_grids.h"
#include "layouts/sampled_count.h"

namespace quadseek {

namespace mixedcount {
template <class Layout>
struct CounterFor;
template <class RankY, class Cell>
struct CounterFor<PrefixGrids<RankY, Cell>> {
    using type = GridCounter<RankY, Cell>;
};
}  // namespace mixedcount

// Each bin counted through its part's counter, at its column there.
template <class Grids, class Sampled, SampledPath path>
struct MixedCounter {
    using Layout = MixedGrids<Grids, Sampled>;
    using Exact = typename mixedcount::CounterFor<Grids>::type;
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

// As the sampled grids choose (sampled_count.h).
template <class Grids, class Sampled, class Rule, class F>
void countWith(const MixedGrids<Grids, Sampled>& grids, const Rule&, const F& f) {
#if defined(QUADSEEK_AVX2_LOOP)
    constexpr bool narrow = sizeof(typename decltype(Sampled::cells)::value_type) == 2;
    if constexpr (narrow && std::is_same_v<Rule, boundloop::EssRule>)
        if (grids.sampled.avx2)
            return f(MixedCounter<Grids, Sampled, SampledPath::avx2Inline>{grids},
                     InstructionsTag<Instructions::avx2>{});
#endif
#if defined(__x86_64__) || defined(__i386__)
    if (grids.sampled.avx2)
        return f(MixedCounter<Grids, Sampled, SampledPath::avx2Call>{grids}, InstructionsTag<Instructions::plain>{});
#endif
    f(MixedCounter<Grids, Sampled, SampledPath::plain>{grids}, InstructionsTag<Instructions::plain>{});
}

}  // namespace quadseek

#pragma GCC diagnostic pop
