#pragma once

#include <cstdint>
#include <variant>

#include "scoring/point_masks.h"
#include "scoring/prefix_grids.h"

// ESS's count layouts, one type per layout and width.
using EssLayout =
    std::variant<PointMasks<std::uint8_t>, PointMasks<std::uint16_t>, PointMasks<std::uint32_t>,
                 PointMasks<std::uint64_t>, PointMasks<Mask128>, PrefixGrids<std::uint8_t, std::uint16_t>,
                 PrefixGrids<std::uint8_t, std::int32_t>, PrefixGrids<std::int32_t, std::uint16_t>,
                 PrefixGrids<std::int32_t, std::int32_t>>;

enum class EssLayoutKind { pointMasks, prefixGrids };

// Which layout ESS builds for an image, and what it costs.
struct EssLayoutPlan {
    EssLayoutKind kind = EssLayoutKind::prefixGrids;
    MaskShape masks;
    GridShape grids;
    std::uint64_t bytes = 0;  // what the build allocates at its peak
};

// Point masks cost at most this many times the prefix grids' bytes before the grids are chosen.
inline constexpr int maskMemoryFactor = 4;

// Point masks when every contributing bin has at most maxMaskPoints points and they take at most
// maskMemoryFactor times the prefix grids' bytes; prefix grids otherwise. A forced kind is taken
// where it can apply (masks need bins of at most maxMaskPoints points).
EssLayoutPlan planEssLayout(const PointImage& image, const BinFacts& facts, const BinPoints& points);
EssLayoutPlan planEssLayout(const PointImage& image, const BinFacts& facts, const BinPoints& points,
                            EssLayoutKind forced);

EssLayout buildEssLayout(const PointImage& image, const Scoring& scoring, const BinPoints& points,
                         const EssLayoutPlan& plan);

// The bytes ESS's build allocates at its peak (the candidate queue, which grows with the search, aside).
std::uint64_t essLayoutBytes(const PointImage& image, const BinFacts& facts);
