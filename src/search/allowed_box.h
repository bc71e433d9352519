#pragma once
// Whether an overlap limit leaves any box of an image, and one such box: where a local search (ARCS)
// finds nothing from its usual start, it starts from this box, so that a series ends only when no
// box is allowed any more.

#include <cstdint>
#include <optional>

#include "input/point_image.h"
#include "search/overlap_limit.h"

namespace quadseek {

// An allowed box of the image [0, width) x [0, height), nothing when the limit allows none: the
// lowest allowed pixel of the leftmost column that has one, else (F > 0 only: with F = 0 an allowed
// box's pixels are all allowed) the first allowed box of a depth-first search over box sets. That
// search tests at most allowedBoxBudget / (earlier boxes + 1) sets and gives nothing past them.
std::optional<ImageBox> someAllowedBox(const OverlapLimit& limit, int width, int height);
inline constexpr std::uint64_t allowedBoxBudget = std::uint64_t{1} << 25;

}  // namespace quadseek
