#pragma once
// What each layout of EssLayouts supplies (ess_layout.h), defined once for all: each place of the
// list is compiled in a file of its own that CMakeLists.txt writes, which includes this header.
// A layout's own files give its hooks: planPicks, buildFromPlan, layoutName, takeOutPoints (or
// removeMemberPoints, for a layout that may hold only some bins), and countWith, which calls the
// bound loop with its counter and the processor instructions to compile it for.

// 32-byte vectors pass between the count's inlined helpers: no ABI of these files' reaches another.
#pragma GCC diagnostic ignored "-Wpsabi"

#include <numeric>
#include <type_traits>
#include <vector>

#include "layouts/box_set_bound.h"
#include "layouts/ess_layout.h"
#include "layouts/grid_count.h"
#include "layouts/mask_count.h"
#include "layouts/mixed_count.h"
#include "layouts/mixed_grids_build.h"
#include "layouts/point_masks_build.h"
#include "layouts/prefix_grids_build.h"
#include "layouts/sampled_count.h"
#include "layouts/sampled_grids_build.h"

namespace quadseek {

namespace layoutentry {

// The bound loop (box_set_bound.h) over one counter: one bound (b null) or a split's two, each copy
// holding the whole loop compiled for its instructions.
template <class Counter, class Rule>
void boundLoop(Counter counter, const BoxSet& a, const BoxSet* b, double& boundA, double& boundB, const Rule& rule) {
    boundloop::boundOrPair(counter, a, b, boundA, boundB, rule);
}
#if defined(__x86_64__) || defined(__i386__)
template <class Counter, class Rule>
[[gnu::target("popcnt,sse4.2,bmi"), gnu::flatten]] void boundLoopPopcount(Counter counter, const BoxSet& a,
                                                                          const BoxSet* b, double& boundA,
                                                                          double& boundB, const Rule& rule) {
    boundloop::boundOrPair(counter, a, b, boundA, boundB, rule);
}
template <class Counter, class Rule>
[[gnu::target("avx2"), gnu::flatten]] void boundLoopAvx2(Counter counter, const BoxSet& a, const BoxSet* b,
                                                         double& boundA, double& boundB, const Rule& rule) {
    boundloop::boundOrPair(counter, a, b, boundA, boundB, rule);
}
#endif

template <class Layout, class Rule>
void bounds(const Layout& layout, const BoxSet& a, const BoxSet* b, double& boundA, double& boundB, const Rule& rule) {
    countWith(layout, rule, [&](auto counter, auto instructions) {
        static_assert(BoxCounter<decltype(counter)>);
#if defined(__x86_64__) || defined(__i386__)
        if constexpr (decltype(instructions)::value == Instructions::popcount)
            return boundLoopPopcount(counter, a, b, boundA, boundB, rule);
        if constexpr (decltype(instructions)::value == Instructions::avx2)
            return boundLoopAvx2(counter, a, b, boundA, boundB, rule);
#endif
        if constexpr (decltype(instructions)::value == Instructions::plain)
            boundLoop(counter, a, b, boundA, boundB, rule);
    });
}

template <class Layout, class Rule>
double bound(const Layout& layout, const BoxSet& set, const Rule& rule) {
    if (holdsNoBox(set)) return worstScore;
    double bound = 0.0, unused = 0.0;
    bounds(layout, set, nullptr, bound, unused, rule);
    return bound;
}

template <class Layout, class Rule>
void boundPair(const Layout& layout, BoxSet& lower, BoxSet& upper, const Rule& rule) {
    if (holdsNoBox(lower) || holdsNoBox(upper)) {
        lower.bound = bound(layout, lower, rule);
        upper.bound = bound(layout, upper, rule);
        return;
    }
    bounds(layout, lower, &upper, lower.bound, upper.bound, rule);
}

template <class Layout>
void removePoints(Layout& layout, const BinPoints& points, std::vector<char>& alive, const ImageBox& box) {
    if constexpr (requires(std::vector<int> members) { removeMemberPoints(layout, members, points, alive, box); }) {
        std::vector<int> members(points.numBins());  // a layout of every bin: all are members
        std::iota(members.begin(), members.end(), 0);
        removeMemberPoints(layout, members, points, alive, box);
    } else {
        takeOutPoints(layout, points, alive, box);
    }
}

}  // namespace layoutentry

template <std::size_t i, bool listed>
bool LayoutEntry<i, listed>::picks(const EssLayoutPlan& plan) {
    return planPicks(std::type_identity<Layout>{}, plan);
}
template <std::size_t i, bool listed>
EssLayout LayoutEntry<i, listed>::build(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                                        const EssLayoutPlan& plan) {
    return EssLayout{std::in_place_index<i>, buildFromPlan(std::type_identity<Layout>{}, image, scoring, points, plan)};
}
template <std::size_t i, bool listed>
std::string LayoutEntry<i, listed>::name() {
    return layoutName(std::type_identity<Layout>{});
}
template <std::size_t i, bool listed>
void LayoutEntry<i, listed>::removePoints(Layout& layout, const BinPoints& points, std::vector<char>& alive,
                                          const ImageBox& box) {
    layoutentry::removePoints(layout, points, alive, box);
}
template <std::size_t i, bool listed>
double LayoutEntry<i, listed>::bound(const Layout& layout, const BoxSet& set, const boundloop::EssRule& rule) {
    return layoutentry::bound(layout, set, rule);
}
template <std::size_t i, bool listed>
double LayoutEntry<i, listed>::bound(const Layout& layout, const BoxSet& set, const CompressedRule<false>& rule) {
    return layoutentry::bound(layout, set, rule);
}
template <std::size_t i, bool listed>
double LayoutEntry<i, listed>::bound(const Layout& layout, const BoxSet& set, const CompressedRule<true>& rule) {
    return layoutentry::bound(layout, set, rule);
}
template <std::size_t i, bool listed>
double LayoutEntry<i, listed>::bound(const Layout& layout, const BoxSet& set, const CompressedRule<false, true>& rule) {
    return layoutentry::bound(layout, set, rule);
}
template <std::size_t i, bool listed>
double LayoutEntry<i, listed>::bound(const Layout& layout, const BoxSet& set, const CompressedRule<true, true>& rule) {
    return layoutentry::bound(layout, set, rule);
}
template <std::size_t i, bool listed>
void LayoutEntry<i, listed>::bounds(const Layout& layout, BoxSet& lower, BoxSet& upper,
                                    const boundloop::EssRule& rule) {
    layoutentry::boundPair(layout, lower, upper, rule);
}
template <std::size_t i, bool listed>
void LayoutEntry<i, listed>::bounds(const Layout& layout, BoxSet& lower, BoxSet& upper,
                                    const CompressedRule<false>& rule) {
    layoutentry::boundPair(layout, lower, upper, rule);
}
template <std::size_t i, bool listed>
void LayoutEntry<i, listed>::bounds(const Layout& layout, BoxSet& lower, BoxSet& upper,
                                    const CompressedRule<true>& rule) {
    layoutentry::boundPair(layout, lower, upper, rule);
}

}  // namespace quadseek
