/*
 * Chooses how the points are stored for counting, estimates the memory that takes, and builds the
 * chosen layout. planFor does the choosing for both planEssLayout overloads: it splits the bins
 * between exact and sampled grids, then weighs point masks against prefix grids. The resulting
 * plan carries shapes, kind and bytes, and buildEssLayout hands it to the first layout entry that
 * accepts it. Plan and build need the same image and the same grouped points, because the plan's
 * members are places k in that grouping.
 */
#include "layouts/ess_layout.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>

#include "support/check.h"

namespace quadseek {

namespace {

// Bytes live while the plan is made and through the build beside the layout's own: the shapes,
// and the planning's scratch (a bin per coordinate of one axis, or the list of every bin).
std::uint64_t planBytes(const PointImage& image, const EssLayoutPlan& plan) {
    const std::uint64_t shapes = 2 * plan.grids.nx.size() + plan.exact.members.size() + 2 * plan.sampled.members.size();
    const std::uint64_t scratch = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::max(image.extentX, image.extentY)) + 1, plan.grids.nx.size());
    return (shapes + scratch) * sizeof(int);
}

std::uint64_t gridKindBytes(const PointImage& image, const BinFacts& facts, const BinPoints& points,
                            const EssLayoutPlan& plan) {
    std::uint64_t tables = 0, scratch = 0;
    // A mixed plan counts both table kinds even when one member list is empty, which a forced
    // mixed plan can have.
    if (!plan.exact.members.empty() || plan.kind == EssLayoutKind::mixedGrids) {
        tables += prefixGridTableBytes(image, plan.grids, plan.exact, plan.kind == EssLayoutKind::mixedGrids);
        scratch = std::max(scratch, prefixGridScratchBytes(plan.exact));
    }
    if (!plan.sampled.members.empty() || plan.kind == EssLayoutKind::mixedGrids) {
        tables += sampledGridTableBytes(image, points, plan.sampled);
        // Only the larger scratch counts, which holds as long as the exact and sampled parts are
        // not built at the same time.
        scratch = std::max(scratch, sampledGridScratchBytes(image, plan.sampled));
    }
    if (plan.kind == EssLayoutKind::mixedGrids) tables += mixedGridRecordBytes(points.numBins());
    return tables + scratch + binPointsBytes(image, facts);
}

EssLayoutPlan planFor(const PointImage& image, const BinFacts& facts, const BinPoints& points, bool force,
                      EssLayoutKind forced) {
    EssLayoutPlan plan;
    plan.grids = gridShape(image, points);
    plan.masks = maskShape(points, plan.grids.distinctX, plan.grids.distinctY);
    std::vector<int> exact, sampled;
    for (std::size_t k = 0; k < points.numBins(); ++k) {
        // The cell limit grows with the bin's points: 9 points allow 10 * gridCellsPerPoint cells.
        // The + 1 leaves even an empty bin an allowance, and the casts make the product 64-bit.
        const bool fits = gridCells(plan.grids, k) <= static_cast<std::uint64_t>(gridCellsPerPoint) *
                                                          (static_cast<std::uint64_t>(points.count(k)) + 1);
        // Forcing prefix or sampled grids sends every bin one way; any other forced kind still
        // splits the bins by fits.
        const bool keep = force && forced == EssLayoutKind::prefixGrids    ? true
                          : force && forced == EssLayoutKind::sampledGrids ? false
                                                                           : fits;
        (keep ? exact : sampled).push_back(static_cast<int>(k));
    }
    // Must run before the lists are moved from below, since it reads which of them is empty. With
    // no bins at all the kind is prefixGrids.
    plan.kind = sampled.empty() ? EssLayoutKind::prefixGrids
                : exact.empty() ? EssLayoutKind::sampledGrids
                                : EssLayoutKind::mixedGrids;
    if (force && forced == EssLayoutKind::mixedGrids) plan.kind = EssLayoutKind::mixedGrids;
    plan.exact = gridMembers(plan.grids, points, std::move(exact));
    plan.sampled = sampledShape(points, std::move(sampled), plan.grids.distinctX, plan.grids.distinctY);
    // Masks against prefix grids for every bin, as before sampled grids existed: masks are the
    // fastest layout for small bins, and their bytes grow with bins x distinct coordinates only.
    const bool masksFit = plan.masks.maskBytes > 0;
    std::vector<int> every(points.numBins());
    std::iota(every.begin(), every.end(), 0);
    const std::uint64_t gridTables =
        masksFit ? prefixGridTableBytes(image, plan.grids, gridMembers(plan.grids, points, every)) : 0;
    // Masks may take about maskMemoryFactor times the grids' bytes. The division rounds down, so
    // with a factor of 4, 403 bytes of masks would still pass against 100 of grids.
    const bool cheaper = pointMaskTableBytes(image, plan.masks) / maskMemoryFactor <= gridTables;
    // Forced masks apply only where masks fit; otherwise the grid kind chosen above stays, so a
    // caller must read plan.kind.
    if (masksFit && (force ? forced == EssLayoutKind::pointMasks : cheaper)) plan.kind = EssLayoutKind::pointMasks;
    // Comes last because the estimate depends on the final kind and on the member lists.
    plan.bytes =
        planBytes(image, plan) + (plan.kind == EssLayoutKind::pointMasks ? pointMaskBytes(image, facts, plan.masks)
                                                                         : gridKindBytes(image, facts, points, plan));
    return plan;
}

}  // namespace

EssLayoutPlan planEssLayout(const PointImage& image, const BinFacts& facts, const BinPoints& points) {
    // The kind passed here is a placeholder: planFor reads it only when force is true.
    return planFor(image, facts, points, false, EssLayoutKind::prefixGrids);
}

EssLayoutPlan planEssLayout(const PointImage& image, const BinFacts& facts, const BinPoints& points,
                            EssLayoutKind forced) {
    return planFor(image, facts, points, true, forced);
}

EssLayout buildEssLayout(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                         const EssLayoutPlan& plan) {
    // The first layout of the list that the plan picks; exactly one does.
    std::optional<EssLayout> built;
    // The fold over || stops at the first entry that picks the plan, so later ones build nothing;
    // the comma's true turns the emplace into a success value.
    const auto firstPicked = [&]<std::size_t... i>(std::index_sequence<i...>) {
        return ((LayoutEntry<i>::picks(plan) &&
                 (built.emplace(LayoutEntry<i>::build(image, scoring, points, plan)), true)) ||
                ...);
    };
    firstPicked(std::make_index_sequence<EssLayouts::size>{});
    QUADSEEK_ASSERT(built.has_value());
    return std::move(*built);
}

std::string essLayoutName(const EssLayout& layout) {
    return std::visit([](const auto& l) { return EntryOf<std::remove_cvref_t<decltype(l)>>::name(); }, layout);
}

// Plans without building the layout, but does group the points, so the call itself takes time and
// memory that grow with the image.
std::uint64_t essLayoutBytes(const PointImage& image, const BinFacts& facts) {
    const BinPoints points = groupByBin(image, facts);
    return planEssLayout(image, facts, points).bytes;
}

}  // namespace quadseek
