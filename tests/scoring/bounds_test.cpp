#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <variant>
#include <vector>

#include "reference/plain_scoring.h"
#include "scoring/ess_layout.h"
#include "support/test_support.h"

namespace {

struct LayoutBounds {
    double single, pairLower, pairUpper;
};

// The bound of `a` alone, and of (a, b) as a split's children in one pass.
LayoutBounds boundsOver(const EssLayout& layout, const BoxSet& a, const BoxSet& b) {
    return std::visit(
        [&](const auto& counts) {
            BoxSet lower = a, upper = b;
            boxSetBounds(counts, lower, upper);
            return LayoutBounds{boxSetBound(counts, a), lower.bound, upper.bound};
        },
        layout);
}

// Both children's bounds in one pass equal two single bounds, to the bit: for split children (one
// corner differs) and for arbitrary pairs; in both layouts, which give the plain bound's bits.
TEST(BoxSetBound, PairPassMatchesSingleBounds) {
    std::mt19937_64 rng(23);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto randomSpan = [&](int extent) {
        const int a = uniform(0, extent - 1), b = uniform(0, extent - 1);
        return packSpan(std::min(a, b), std::max(a, b));
    };
    int wideGrids = 0;
    std::set<std::size_t> layoutsSeen;
    int mixedRows = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Every tenth image has a bin with over 255 distinct values: the grids' 32-bit ranks.
        const bool wide = trial % 10 == 0;
        const int bins = wide ? 2 : uniform(1, 9);
        PointImage image = randomImage(rng, 24, uniform(0, 300), bins);
        if (wide) {
            std::vector<FeaturePoint> points;
            for (int i = 0; i < 600; ++i) points.push_back({i % 300, uniform(0, 299), uniform(0, 3) == 0});
            image = makeImage(300, 300, bins, points);
        }
        std::vector<double> targets(static_cast<std::size_t>(bins));
        for (double& t : targets) t = uniform(0, 3) == 0 ? 0.0 : uniform(0, 12) / 2.0;
        const NumericTable hist = histOf(targets);
        const KernelFn kernel = trial % 2 ? chiSquaredSimilarity : weightedChiSquaredSimilarity;
        const Scoring scoring = scoringFor(image, hist, kernel);
        reference::Scoring plainScoring;
        reference::prepareScoring(plainScoring, kernel, image, hist);
        reference::IntegralHistogram plain;
        reference::buildIntegralHistogram(plain, image);

        const BinPoints points = groupByBin(image, scoring.bins);
        const EssLayout grids = buildEssLayout(image, scoring, points,
                                               planEssLayout(image, scoring.bins, points, EssLayoutKind::prefixGrids));
        EssLayout masks = buildEssLayout(image, scoring, points,
                                         planEssLayout(image, scoring.bins, points, EssLayoutKind::pointMasks));
        ASSERT_GE(grids.index(), 5u);
        wideGrids += std::holds_alternative<PrefixGrids<std::int32_t, std::uint16_t>>(grids) ? 1 : 0;
        layoutsSeen.insert(masks.index());
        // With two-word masks, bins of at most 64 points keep one word: rows mixing both.
        if (auto* two = std::get_if<PointMasks<Mask128>>(&masks)) {
            std::set<int> words;
            for (const MaskBin& g : two->bins) words.insert(g.words);
            mixedRows += words.size() == 2 ? 1 : 0;
        }
        // Every third image counts bits without the processor's instruction.
        if (trial % 3 == 0) std::visit([](auto& m) { if constexpr (requires { m.popcount; }) m.popcount = false; }, masks);
        for (int pair = 0; pair < 20; ++pair) {
            BoxSet a{0.0, randomSpan(image.extentX), randomSpan(image.extentX), randomSpan(image.extentY),
                     randomSpan(image.extentY)};
            BoxSet b = a;
            if (pair % 3 == 0) {
                b = BoxSet{0.0, randomSpan(image.extentX), randomSpan(image.extentX), randomSpan(image.extentY),
                           randomSpan(image.extentY)};
            } else {
                PackedSpan* spans[4] = {&b.x1, &b.x2, &b.y1, &b.y2};
                *spans[uniform(0, 3)] = pair % 3 == 1 ? randomSpan(std::min(image.extentX, image.extentY)) : singleSpan(0);
            }
            const double plainA = reference::boxSetBound(a, plain, plainScoring);
            const double plainB = reference::boxSetBound(b, plain, plainScoring);
            for (const EssLayout* layout : {&grids, const_cast<const EssLayout*>(&masks)}) {
                const LayoutBounds got = boundsOver(*layout, a, b);
                const std::string what = std::string(layout == &grids ? "grids" : "masks") + " trial " +
                                         std::to_string(trial) + " pair " + std::to_string(pair);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairLower), std::bit_cast<std::uint64_t>(got.single)) << what;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairLower), std::bit_cast<std::uint64_t>(plainA)) << what;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairUpper), std::bit_cast<std::uint64_t>(plainB)) << what;
            }
        }
    }
    EXPECT_GT(wideGrids, 0);
    // Masks of every width, and the grids where a bin has too many points for masks.
    EXPECT_EQ(layoutsSeen, (std::set<std::size_t>{0, 1, 2, 3, 4, 5, 7}));
    EXPECT_GT(mixedRows, 0);
}

}  // namespace
