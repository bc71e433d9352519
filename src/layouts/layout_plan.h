#pragma once
// Which of ESS's count layouts an image gets, and what it costs (docs/design.md, "Choice of layout").

#include <cstdint>

#include "input/point_image.h"
#include "layouts/bin_points.h"
#include "layouts/point_masks.h"
#include "layouts/prefix_grids.h"
#include "layouts/sampled_grids.h"
#include "scoring/bin_facts.h"

namespace quadseek {

// pointMasks, prefixGrids and sampledGrids hold every contributing bin in one kind; mixedGrids
// holds each bin in the prefix grids or the sampled grids.
enum class EssLayoutKind { pointMasks, prefixGrids, sampledGrids, mixedGrids };

// Which layout ESS builds for an image, and what it costs.
struct EssLayoutPlan {
    EssLayoutKind kind = EssLayoutKind::prefixGrids;
    MaskShape masks;
    GridShape grids;
    GridMembers exact;        // the bins in prefix grids
    SampledShape sampled;     // the bins in sampled grids
    std::uint64_t bytes = 0;  // what the build allocates at its peak
};

// Point masks cost at most this many times the grids' bytes before the grids are chosen.
inline constexpr int maskMemoryFactor = 4;

// A bin keeps its prefix grid while the grid has at most this many cells per point (+1): every
// bin of at most 63 points, and larger bins on few distinct coordinates.
inline constexpr int gridCellsPerPoint = 64;

// The rule: each contributing bin whose prefix grid has at most gridCellsPerPoint cells per point
// (+1) keeps it and the others take sampled grids (prefixGrids when every bin keeps its grid,
// sampledGrids when none does, mixedGrids otherwise); but point masks when every contributing bin
// has at most maxMaskPoints points and the masks take at most maskMemoryFactor times the bytes of
// prefix grids for every bin. A forced kind is taken where it can apply (masks need bins of at most
// maxMaskPoints points); forced mixedGrids splits the bins by the rule, either part possibly empty.
EssLayoutPlan planEssLayout(const PointImage& image, const BinFacts& facts, const BinPoints& points);
EssLayoutPlan planEssLayout(const PointImage& image, const BinFacts& facts, const BinPoints& points,
                            EssLayoutKind forced);

}  // namespace quadseek
