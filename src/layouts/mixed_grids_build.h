/*
 * Joins a finished prefix-grid part and a finished sampled part into one layout whose records run
 * in bin order, so a bound can walk the contributing bins once. The plan's two member lists tie
 * the parts together: entry j of a list is the place, among the contributing bins, of that part's
 * bin j. planPicks selects the widths, buildFromPlan builds both parts and hands them to
 * buildMixedGrids, and takeOutPoints later uses the same lists to update each part.
 */
#pragma once
// The build of the mixed grids from their parts and the taking out of points, with their hooks for
// layout_entries.h.

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "layouts/layout_plan.h"
#include "layouts/mixed_grids.h"
#include "layouts/prefix_grids_build.h"
#include "layouts/sampled_grids_build.h"
#include "support/check.h"

namespace quadseek {

template <class Grids, class Sampled>
MixedGrids<Grids, Sampled> buildMixedGrids(const Scoring& scoring, Grids exact, Sampled sampled,
                                           std::vector<int> exactMembers, std::vector<int> sampledMembers) {
    // The arguments are moved from here, so everything below reads the parts and lists through
    // grids.
    MixedGrids<Grids, Sampled> grids{std::move(exact),        std::move(sampled),       {}, {},
                                     std::move(exactMembers), std::move(sampledMembers)};
    const std::size_t n = scoring.bins.contributing.size();
    // Every contributing bin must belong to exactly one part; this checks the total, not that the
    // places differ.
    QUADSEEK_ASSERT(grids.exactMembers.size() + grids.sampledMembers.size() == n);
    grids.bins.resize(n);
    // With exactMembers {0, 2} and sampledMembers {1}, bins[2] gets column 1 in the prefix grids
    // and bins[1] gets column 0 in the sampled grids.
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
    // Here k is a place among the contributing bins, while b is the bin's own number, which
    // indexes the targets and the table.
    for (std::size_t k = 0; k < n; ++k) {
        const int b = scoring.bins.contributing[k];
        grids.bins[k].target = scoring.bins.target[static_cast<std::size_t>(b)];
        grids.bins[k].row = tableRow(scoring.table, b);
    }
    grids.withoutSmallest = binsWithoutSmallest(scoring);
    return grids;
}

template <class Grids, class Sampled>
void takeOutPoints(MixedGrids<Grids, Sampled>& grids, const BinPoints& points, std::vector<char>& alive,
                   const ImageBox& box) {
    // The records copied into grids.bins are not refreshed, so removal must leave each part's
    // starts, strides and shifts unchanged.
    removeMemberPoints(grids.exact, grids.exactMembers, points, alive, box);
    removeMemberPoints(grids.sampled, grids.sampledMembers, points, alive, box);
}

// The hooks of layout_entries.h: the prefix grids narrow in ranks and cells alike or wide in both,
// the sampled grids' Pos by their most points.
template <class Grids, class Sampled>
bool planPicks(std::type_identity<MixedGrids<Grids, Sampled>>, const EssLayoutPlan& plan) {
    constexpr bool narrowGrids = sizeof(typename decltype(Grids::cells)::value_type) == 2;
    constexpr bool wideSampled = sizeof(typename decltype(Sampled::cells)::value_type) == 4;
    // Ranks or cells over their limit make both wide, since the list pairs no narrow rank with a
    // wide cell here.
    return plan.kind == EssLayoutKind::mixedGrids && wideSampled == plan.sampled.wide() &&
           narrowGrids == (plan.exact.widest <= narrowRankLimit && plan.exact.mostPoints <= narrowCellLimit);
}
template <class Grids, class Sampled>
MixedGrids<Grids, Sampled> buildFromPlan(std::type_identity<MixedGrids<Grids, Sampled>>, const PointImage& image,
                                         const Scoring& scoring, const BinPoints& points, const EssLayoutPlan& plan) {
    Sampled sampled = buildFromPlan(std::type_identity<Sampled>{}, image, scoring, points, plan);
    Grids exact =
        buildPrefixGrids<typename decltype(Grids::rankY)::value_type, typename decltype(Grids::cells)::value_type>(
            image, scoring, points, plan.grids, plan.exact);
    return buildMixedGrids(scoring, std::move(exact), std::move(sampled), plan.exact.members, plan.sampled.members);
}
template <class Grids, class Sampled>
std::string layoutName(std::type_identity<MixedGrids<Grids, Sampled>>) {
    return "mixed " + layoutName(std::type_identity<Grids>{}) + " + " + layoutName(std::type_identity<Sampled>{});
}

}  // namespace quadseek
