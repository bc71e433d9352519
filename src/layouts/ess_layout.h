#pragma once
// ESS's count layouts: the one list of them, and what is derived from it (the variant, the build
// from a plan, the names, the bound entries). A new layout is its own files (its record, counter and
// build, and its hooks for layout_entries.h) plus one line in EssLayouts.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "compressed/compressed_grid.h"
#include "layouts/box_set_bound.h"
#include "layouts/layout_plan.h"
#include "layouts/mixed_grids.h"
#include "layouts/point_masks.h"
#include "layouts/prefix_grids.h"
#include "layouts/sampled_grids.h"

namespace quadseek {

template <class... Layouts>
struct LayoutList {
    static constexpr std::size_t size = sizeof...(Layouts);
};

// Every layout and width, in the order the build tries them (the first whose picks(plan) holds).
using EssLayouts =
    LayoutList<PointMasks<std::uint8_t>, PointMasks<std::uint16_t>, PointMasks<std::uint32_t>,
               PointMasks<std::uint64_t>, PointMasks<Mask128>, PrefixGrids<std::uint8_t, std::uint16_t>,
               PrefixGrids<std::uint8_t, std::int32_t>, PrefixGrids<std::int32_t, std::uint16_t>,
               PrefixGrids<std::int32_t, std::int32_t>, SampledGrids<std::uint16_t>, SampledGrids<std::uint32_t>,
               MixedGrids<PrefixGrids<std::uint8_t, std::uint16_t>, SampledGrids<std::uint16_t>>,
               MixedGrids<PrefixGrids<std::uint8_t, std::uint16_t>, SampledGrids<std::uint32_t>>,
               MixedGrids<PrefixGrids<std::int32_t, std::int32_t>, SampledGrids<std::uint16_t>>,
               MixedGrids<PrefixGrids<std::int32_t, std::int32_t>, SampledGrids<std::uint32_t>>>;

namespace layoutlist {
template <class List>
struct VariantOf;
template <class... Layouts>
struct VariantOf<LayoutList<Layouts...>> {
    using type = std::variant<Layouts...>;
};
template <class Layout, class... Layouts>
constexpr std::size_t indexOf() {
    constexpr bool same[] = {std::same_as<Layout, Layouts>...};
    for (std::size_t i = 0; i < sizeof...(Layouts); ++i)
        if (same[i]) return i;
    return sizeof...(Layouts);
}
template <class Layout, class List>
struct IndexIn;
template <class Layout, class... Layouts>
struct IndexIn<Layout, LayoutList<Layouts...>> {
    static constexpr std::size_t value = indexOf<Layout, Layouts...>();
};
}  // namespace layoutlist

using EssLayout = layoutlist::VariantOf<EssLayouts>::type;

// A layout's place in EssLayouts (EssLayouts::size for a type not in it).
template <class Layout>
inline constexpr std::size_t essLayoutIndex = layoutlist::IndexIn<Layout, EssLayouts>::value;
template <std::size_t i>
using EssLayoutAt = std::variant_alternative_t<i, EssLayout>;

// A count layout of the list: its bins, in bin order, and the places of those a set without a
// smallest box scores.
template <class Layout>
concept EssCountLayout = essLayoutIndex<Layout> < EssLayouts::size&& requires(const Layout& l){l.bins.size();
{ l.withoutSmallest } -> std::convertible_to<const std::vector<int>&>;
};  // namespace quadseek

// What each layout of the list supplies, defined once for all in layout_entries.h and compiled for
// each place i of the list in a file of its own (CMakeLists.txt). The bound rules a layout takes are
// ESS's and CESS's (CompressedRule).
template <std::size_t i, bool listed = (i < EssLayouts::size)>
struct LayoutEntry {
    using Layout = EssLayoutAt<i>;
    static bool picks(const EssLayoutPlan& plan);  // whether the plan builds this layout
    static EssLayout build(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                           const EssLayoutPlan& plan);
    static std::string name();
    static void removePoints(Layout& layout, const BinPoints& points, std::vector<char>& alive, const ImageBox& box);
    static double bound(const Layout& layout, const BoxSet& set, const boundloop::EssRule& rule);
    static double bound(const Layout& layout, const BoxSet& set, const CompressedRule<false>& rule);
    static double bound(const Layout& layout, const BoxSet& set, const CompressedRule<true>& rule);
    static double bound(const Layout& layout, const BoxSet& set, const CompressedRule<false, true>& rule);
    static double bound(const Layout& layout, const BoxSet& set, const CompressedRule<true, true>& rule);
    static void bounds(const Layout& layout, BoxSet& lower, BoxSet& upper, const boundloop::EssRule& rule);
    static void bounds(const Layout& layout, BoxSet& lower, BoxSet& upper, const CompressedRule<false>& rule);
    static void bounds(const Layout& layout, BoxSet& lower, BoxSet& upper, const CompressedRule<true>& rule);
};
template <std::size_t i>
struct LayoutEntry<i, false> {};  // the places past the list's end that CMakeLists.txt compiles

template <EssCountLayout Layout>
using EntryOf = LayoutEntry<essLayoutIndex<Layout>>;

// The bound of one set (worstScore when it holds no box), under ESS's rule or another.
template <EssCountLayout Layout, class Rule = boundloop::EssRule>
double boxSetBound(const Layout& layout, const BoxSet& set, const Rule& rule = {}) {
    return EntryOf<Layout>::bound(layout, set, rule);
}

// The bounds of both children of a split: the same values as two boxSetBound calls, in one pass.
template <EssCountLayout Layout, class Rule = boundloop::EssRule>
void boxSetBounds(const Layout& layout, BoxSet& lower, BoxSet& upper, const Rule& rule = {}) {
    EntryOf<Layout>::bounds(layout, lower, upper, rule);
}

// Takes the points of `points` inside box out of the layout (alive: which are still in).
template <EssCountLayout Layout>
void removePoints(Layout& layout, const BinPoints& points, std::vector<char>& alive, const ImageBox& box) {
    EntryOf<Layout>::removePoints(layout, points, alive, box);
}

EssLayout buildEssLayout(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                         const EssLayoutPlan& plan);

// The layout's name, for benchmarks and tests: "point masks 8", "prefix grids 8/16" (x ranks 16
// bits when y ranks are 8, cells 16), "sampled grids 16", "mixed prefix grids 8/16 + sampled grids 16":
// the widths of its words; ranks and cells; positions.
std::string essLayoutName(const EssLayout& layout);

// The bytes ESS's build allocates at its peak (the candidate queue, which grows with the search, aside).
std::uint64_t essLayoutBytes(const PointImage& image, const BinFacts& facts);

}  // namespace quadseek
