#pragma once

#include <cstdint>
#include <vector>

#include "input/point_image.h"
#include "layouts/bin_points.h"
#include "layouts/prefix_grids.h"
#include "layouts/sampled_grids.h"
#include "scoring/box_set.h"
#include "scoring/scoring.h"

namespace quadseek {

// What a bound reads for one bin of the mixed grids: which part holds it, its place there, and
// that part's record of it (GridBin's or SampledBin's fields), so no count reads the part's records.
struct MixedBin {
    std::size_t gridStart;   // its first cell in its part
    std::size_t stripStart;  // sampled: its first strip entry
    int stride;              // its part's stride
    int shift;               // sampled: log2 of its block size
    int column;              // its place in its part
    int sampled;             // 1: in the sampled grids, 0: in the prefix grids
    int target;              // its truncated target
    const double* row;       // its table row
};

// ESS's counts with a choice per bin (docs/design.md, "Mixed grids"): the bins whose prefix grid
// fits the budget keep it, the others take the sampled grids. One pass over every contributing
// bin in bin order bounds a set, each bin counted through its part.
template <class Grids, class Sampled>
struct MixedGrids {
    Grids exact;
    Sampled sampled;
    std::vector<MixedBin> bins;  // the contributing bins, in bin order
    std::vector<int> withoutSmallest;
    std::vector<int> exactMembers, sampledMembers;  // each part's bins: places among the contributing bins
};

// Bytes the mixed grids hold beside their parts: the bin records, the bins without smallest, the members.
std::uint64_t mixedGridRecordBytes(std::size_t contributing);

// The build from the parts' builds, and the taking out of points: mixed_grids_build.h.

}  // namespace quadseek
