#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "compressed/compressed_grid.h"
#include "layouts/ess_layout.h"
#include "reference/plain_scoring.h"
#include "support/test_support.h"

using namespace quadseek;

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

// The same under CESS's rule (whose bound no plain layout computes), fractional targets or not.
LayoutBounds compressedBoundsOver(const EssLayout& layout, const Scoring& scoring, const BoxSet& a, const BoxSet& b) {
    std::vector<int> above;
    for (int bin : scoring.bins.contributing) above.push_back(scoring.bins.targetAbove[static_cast<std::size_t>(bin)]);
    return std::visit(
        [&](const auto& counts) {
            auto with = [&](const auto& rule) {
                BoxSet lower = a, upper = b;
                boxSetBounds(counts, lower, upper, rule);
                return LayoutBounds{boxSetBound(counts, a, rule), lower.bound, upper.bound};
            };
            return scoring.bins.fractionalTargets ? with(CompressedRule<true>{above.data()})
                                                  : with(CompressedRule<false>{above.data()});
        },
        layout);
}

// Every layout kind the plan can force for this image: prefix grids, sampled grids, mixed grids
// (the plan's split, either part possibly empty), and point masks where they fit.
std::vector<EssLayout> everyLayout(const PointImage& image, const Scoring& scoring, const BinPoints& points) {
    std::vector<EssLayout> layouts;
    for (EssLayoutKind kind : {EssLayoutKind::prefixGrids, EssLayoutKind::sampledGrids, EssLayoutKind::mixedGrids,
                               EssLayoutKind::pointMasks}) {
        const EssLayoutPlan plan = planEssLayout(image, scoring.bins, points, kind);
        if (plan.kind == kind) layouts.push_back(buildEssLayout(image, scoring, points, plan));
    }
    return layouts;
}

// Shifts of the sampled bins a layout holds.
std::set<int> sampledShifts(const EssLayout& layout) {
    std::set<int> shifts;
    std::visit(
        [&](const auto& l) {
            if constexpr (requires { l.sampled.bins; })
                for (const SampledBin& g : l.sampled.bins) shifts.insert(g.shift);
            else if constexpr (requires { l.yOfX; })
                for (const SampledBin& g : l.bins) shifts.insert(g.shift);
        },
        layout);
    return shifts;
}

// Both children's bounds in one pass equal two single bounds, to the bit, and the plain bound: for
// split children (one corner differs) and arbitrary pairs, thin and full sets; in every layout.
TEST(BoxSetBound, PairPassMatchesSingleBounds) {
    std::mt19937_64 rng(23);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto randomSpan = [&](int extent) {
        const int a = uniform(0, extent - 1), b = uniform(0, extent - 1);
        return packSpan(std::min(a, b), std::max(a, b));
    };
    std::set<std::size_t> layoutsSeen;
    std::set<int> shiftsSeen;
    int mixedRows = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const PointImage image =
            trial % 5 == 1 ? randomImage(rng, 24, uniform(0, 300), uniform(1, 9)) : mixedBinImage(rng, trial);
        const int bins = image.numBins;
        std::vector<double> targets(static_cast<std::size_t>(bins));
        for (double& t : targets) t = uniform(0, 3) == 0 ? 0.0 : uniform(0, 400) / 2.0;
        const NumericTable hist = histOf(targets);
        const KernelFn kernel = trial % 2 ? chiSquaredSimilarity : weightedChiSquaredSimilarity;
        const Scoring scoring = scoringFor(image, hist, kernel);
        reference::Scoring plainScoring;
        reference::prepareScoring(plainScoring, kernel, image, hist);
        reference::IntegralHistogram plain;
        reference::buildIntegralHistogram(plain, image);

        const BinPoints points = groupByBin(image, scoring.bins);
        std::vector<EssLayout> layouts = everyLayout(image, scoring, points);
        for (EssLayout& layout : layouts) {
            layoutsSeen.insert(layout.index());
            for (int shift : sampledShifts(layout)) shiftsSeen.insert(shift);
            // With two-word masks, bins of at most 64 points keep one word: rows mixing both.
            if (auto* two = std::get_if<PointMasks<Mask128>>(&layout)) {
                std::set<int> words;
                for (const MaskBin& g : two->bins) words.insert(g.words);
                mixedRows += words.size() == 2 ? 1 : 0;
            }
            // Every third image counts without the processor's instructions.
            if (trial % 3 == 0) withoutProcessorInstructions(layout);
        }
        for (int pair = 0; pair < 20; ++pair) {
            // Full sets (the whole image), thin ones (one column or row), and random ones.
            BoxSet a{0.0, randomSpan(image.extentX), randomSpan(image.extentX), randomSpan(image.extentY),
                     randomSpan(image.extentY)};
            if (pair == 0)
                a = {0.0, packSpan(0, image.extentX - 1), packSpan(0, image.extentX - 1),
                     packSpan(0, image.extentY - 1), packSpan(0, image.extentY - 1)};
            if (pair == 1) {
                const int x = uniform(0, image.extentX - 1);
                a.x1 = a.x2 = singleSpan(x);
            }
            BoxSet b = a;
            if (pair % 3 == 0) {
                b = BoxSet{0.0, randomSpan(image.extentX), randomSpan(image.extentX), randomSpan(image.extentY),
                           randomSpan(image.extentY)};
            } else {
                PackedSpan* spans[4] = {&b.x1, &b.x2, &b.y1, &b.y2};
                *spans[uniform(0, 3)] =
                    pair % 3 == 1 ? randomSpan(std::min(image.extentX, image.extentY)) : singleSpan(0);
            }
            const double plainA = reference::boxSetBound(a, plain, plainScoring);
            const double plainB = reference::boxSetBound(b, plain, plainScoring);
            for (const EssLayout& layout : layouts) {
                const LayoutBounds got = boundsOver(layout, a, b);
                const std::string what =
                    essLayoutName(layout) + " trial " + std::to_string(trial) + " pair " + std::to_string(pair);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairLower), std::bit_cast<std::uint64_t>(got.single))
                    << what;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairLower), std::bit_cast<std::uint64_t>(plainA)) << what;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairUpper), std::bit_cast<std::uint64_t>(plainB)) << what;
                // CESS's rule: the same bits in every layout as in the first (checked against
                // every box of a set in the CESS tests), and the pair pass as two single bounds.
                const LayoutBounds compressed = compressedBoundsOver(layout, scoring, a, b);
                const LayoutBounds first = compressedBoundsOver(layouts.front(), scoring, a, b);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(compressed.pairLower),
                          std::bit_cast<std::uint64_t>(compressed.single))
                    << what;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(compressed.pairLower),
                          std::bit_cast<std::uint64_t>(first.single))
                    << what;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(compressed.pairUpper),
                          std::bit_cast<std::uint64_t>(first.pairUpper))
                    << what;
            }
        }
    }
    // Masks of every width; grids with both rank widths; sampled and mixed grids of 16-bit
    // positions (the 32-bit ones: WideSampledPositions below); sampled blocks of several sizes.
    EXPECT_EQ(layoutsSeen, (std::set<std::size_t>{0, 1, 2, 3, 4, 5, 7, 9, 11, 13}));
    EXPECT_GT(mixedRows, 0);
    EXPECT_EQ(shiftsSeen, (std::set<int>{4, 5, 6}));
}

// A bin of more than 65535 points takes 32-bit positions in the sampled grids, alone and beside
// prefix grids; the counts stay those of the plain bound, with and without AVX2.
TEST(BoxSetBound, WideSampledPositions) {
    std::mt19937_64 rng(29);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<FeaturePoint> points;
    for (int i = 0; i < 70000; ++i) points.push_back({uniform(0, 39), uniform(0, 29), 0});
    for (int i = 0; i < 300; ++i) points.push_back({uniform(0, 39), uniform(0, 29), 1 + i % 2});
    const PointImage image = makeImage(40, 30, 3, points);
    const NumericTable hist = histOf({30000, 3, 40});
    const Scoring scoring = scoringFor(image, hist, chiSquaredSimilarity);
    reference::Scoring plainScoring;
    reference::prepareScoring(plainScoring, chiSquaredSimilarity, image, hist);
    reference::IntegralHistogram plain;
    reference::buildIntegralHistogram(plain, image);
    const BinPoints binPoints = groupByBin(image, scoring.bins);
    std::set<std::size_t> seen;
    for (EssLayoutKind kind : {EssLayoutKind::sampledGrids, EssLayoutKind::mixedGrids}) {
        EssLayoutPlan plan = planEssLayout(image, scoring.bins, binPoints, kind);
        if (kind == EssLayoutKind::mixedGrids) {  // the large bin sampled, the others in grids
            plan.exact = gridMembers(plan.grids, binPoints, {1, 2});
            plan.sampled = sampledShape(binPoints, {0}, plan.grids.distinctX, plan.grids.distinctY);
        }
        for (bool avx2 : {true, false}) {
            EssLayout layout = buildEssLayout(image, scoring, binPoints, plan);
            if (!avx2) withoutProcessorInstructions(layout);
            seen.insert(layout.index());
            for (int pair = 0; pair < 200; ++pair) {
                const int x1 = uniform(0, 39), x2 = uniform(0, 39), y1 = uniform(0, 29), y2 = uniform(0, 29);
                const BoxSet a{0.0, singleSpan(std::min(x1, x2)), packSpan(std::max(x1, x2), 39),
                               packSpan(0, std::min(y1, y2)), singleSpan(std::max(y1, y2))};
                BoxSet b = a;
                b.y2 = packSpan(std::max(y1, y2), 29);
                const LayoutBounds got = boundsOver(layout, a, b);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairLower), std::bit_cast<std::uint64_t>(got.single));
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairLower),
                          std::bit_cast<std::uint64_t>(reference::boxSetBound(a, plain, plainScoring)));
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairUpper),
                          std::bit_cast<std::uint64_t>(reference::boxSetBound(b, plain, plainScoring)));
            }
        }
    }
    EXPECT_EQ(seen, (std::set<std::size_t>{10, 12}));
}

// Taking a box's points out of a layout (the series of -n) gives the bounds of the image without
// them, in every layout: checked against the plain bound of the reduced image, box after box.
TEST(BoxSetBound, RemovedPointsLeaveTheBoundsOfWhatRemains) {
    std::mt19937_64 rng(31);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto randomSpan = [&](int extent) {
        const int a = uniform(0, extent - 1), b = uniform(0, extent - 1);
        return packSpan(std::min(a, b), std::max(a, b));
    };
    std::set<std::string> kinds;
    for (int trial = 0; trial < 40; ++trial) {
        PointImage image = mixedBinImage(rng, trial);
        std::vector<double> targets(static_cast<std::size_t>(image.numBins));
        for (double& t : targets) t = uniform(0, 300) / 2.0;
        const NumericTable hist = histOf(targets);
        const Scoring scoring = scoringFor(image, hist, chiSquaredSimilarity);
        const BinPoints points = groupByBin(image, scoring.bins);
        std::vector<EssLayout> layouts = everyLayout(image, scoring, points);
        std::vector<std::vector<char>> alive(layouts.size(), std::vector<char>(points.xs.size(), 1));
        for (int step = 0; step < 3; ++step) {
            const int x1 = uniform(0, image.extentX - 1), y1 = uniform(0, image.extentY - 1);
            const ImageBox box{x1, y1, uniform(x1, image.extentX - 1), uniform(y1, image.extentY - 1)};
            removePointsInside(image, box);
            for (std::size_t i = 0; i < layouts.size(); ++i)
                std::visit([&](auto& l) { removePoints(l, points, alive[i], box); }, layouts[i]);
            // The targets and table rows stay those of the first image, as in a series.
            reference::Scoring plainScoring;
            reference::prepareScoring(plainScoring, chiSquaredSimilarity, image, hist);
            reference::IntegralHistogram plain;
            reference::buildIntegralHistogram(plain, image);
            for (int pair = 0; pair < 10; ++pair) {
                const BoxSet a{0.0, randomSpan(image.extentX), randomSpan(image.extentX), randomSpan(image.extentY),
                               randomSpan(image.extentY)};
                BoxSet b = a;
                b.y2 = randomSpan(image.extentY);
                const double plainA = reference::boxSetBound(a, plain, plainScoring);
                const double plainB = reference::boxSetBound(b, plain, plainScoring);
                for (const EssLayout& layout : layouts) {
                    kinds.insert(essLayoutName(layout).substr(0, 5));
                    const LayoutBounds got = boundsOver(layout, a, b);
                    const std::string what =
                        essLayoutName(layout) + " trial " + std::to_string(trial) + " step " + std::to_string(step);
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.single), std::bit_cast<std::uint64_t>(plainA)) << what;
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(got.pairUpper), std::bit_cast<std::uint64_t>(plainB))
                        << what;
                }
            }
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"point", "prefi", "sampl", "mixed"}));
}

}  // namespace
