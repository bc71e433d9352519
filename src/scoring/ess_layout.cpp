/*
 * Chooses, sizes and builds the count layout ESS searches with. planFor measures the shapes of
 * both layouts, picks a kind and totals its bytes; buildEssLayout then turns the plan's widths
 * into one of the types EssLayout can hold. The plan has to come from the same image and points as
 * the build, because its shapes decide how narrow the stored numbers may be.
 */
#include "scoring/ess_layout.h"

namespace {

EssLayoutPlan planFor(const PointImage& image, const BinFacts& facts, const BinPoints& points, bool masksIfTheyFit,
                      bool masksIfCheaper) {
    EssLayoutPlan plan;
    plan.grids = gridShape(image, points);
    plan.masks = maskShape(image, points);
    // Zero mask bytes means the masks do not fit, which neither flag can override: forced masks
    // then fall back to grids.
    const bool masksFit = plan.masks.maskBytes > 0;
    // The division rounds down, so with a factor of 4 masks of 403 bytes count as 100 and still
    // pass against grids of 100 bytes.
    const bool cheaper = pointMaskTableBytes(image, plan.masks) / maskMemoryFactor <=
                         prefixGridTableBytes(image, plan.grids);
    plan.kind = masksFit && (masksIfTheyFit || (masksIfCheaper && cheaper)) ? EssLayoutKind::pointMasks
                                                                            : EssLayoutKind::prefixGrids;
    // The shapes themselves live through the build.
    const std::uint64_t shapes = 2 * plan.grids.nx.size() * sizeof(int);
    plan.bytes = shapes + (plan.kind == EssLayoutKind::pointMasks ? pointMaskBytes(image, facts, plan.masks)
                                                                  : prefixGridBytes(image, facts, plan.grids));
    return plan;
}

template <class RankY>
EssLayout buildGrids(const PointImage& image, const Scoring& scoring, const BinPoints& points, const GridShape& shape) {
    // A prefix count never exceeds its bin's points, so the fullest bin decides the cell width for
    // all bins.
    if (shape.mostPoints <= narrowCellLimit) return buildPrefixGrids<RankY, std::uint16_t>(image, scoring, points, shape);
    return buildPrefixGrids<RankY, std::int32_t>(image, scoring, points, shape);
}

}  // namespace

EssLayoutPlan planEssLayout(const PointImage& image, const BinFacts& facts, const BinPoints& points) {
    return planFor(image, facts, points, false, true);
}

EssLayoutPlan planEssLayout(const PointImage& image, const BinFacts& facts, const BinPoints& points,
                            EssLayoutKind forced) {
    // Forcing prefix grids clears both flags, which rules masks out whatever they cost.
    return planFor(image, facts, points, forced == EssLayoutKind::pointMasks, false);
}

EssLayout buildEssLayout(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                         const EssLayoutPlan& plan) {
    if (plan.kind == EssLayoutKind::pointMasks) {
        switch (plan.masks.maskBytes) {
            case 1: return buildPointMasks<std::uint8_t>(image, scoring, points, plan.masks);
            case 2: return buildPointMasks<std::uint16_t>(image, scoring, points, plan.masks);
            case 4: return buildPointMasks<std::uint32_t>(image, scoring, points, plan.masks);
            case 8: return buildPointMasks<std::uint64_t>(image, scoring, points, plan.masks);
            // Takes every other width; 0 does not arrive here from a plan, since planFor picks
            // masks only when maskBytes is positive.
            default: return buildPointMasks<Mask128>(image, scoring, points, plan.masks);
        }
    }
    if (plan.grids.widest <= narrowRankLimit) return buildGrids<std::uint8_t>(image, scoring, points, plan.grids);
    return buildGrids<std::int32_t>(image, scoring, points, plan.grids);
}

std::uint64_t essLayoutBytes(const PointImage& image, const BinFacts& facts) {
    const BinPoints points = groupByBin(image, facts);
    return planEssLayout(image, facts, points).bytes;
}
