#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "scoring/bin_grids.h"
#include "scoring/box_set_bound.h"
#include "scoring/integral_histogram.h"
#include "scoring/span_score.h"
#include "scoring/strip_histograms.h"
#include "support/test_support.h"

namespace {

// Points of a 6 x 10 image in three bins.
PointImage sample() {
    return makeImage(6, 10, 3,
                     {{2, 5, 0}, {2, 5, 0}, {2, 9, 1}, {3, 6, 2}, {0, 0, 1}, {5, 9, 2}, {2, 7, 0}, {4, 1, 1}});
}

std::vector<int> countsIn(const PointImage& image, int x1, int y1, int x2, int y2) {
    std::vector<int> c(static_cast<std::size_t>(image.numBins), 0);
    for (const FeaturePoint& p : image.points)
        if (p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2) ++c[static_cast<std::size_t>(p.bin)];
    return c;
}

TEST(IntegralHistogram, BoxCountsMatchDirectCounting) {
    PointImage image = sample();
    IntegralHistogram h;
    buildIntegralHistogram(h, image);
    double dest[3];
    for (int x1 = 0; x1 < 6; ++x1)
        for (int x2 = x1; x2 < 6; ++x2)
            for (int y1 = 0; y1 < 10; ++y1)
                for (int y2 = y1; y2 < 10; ++y2) {
                    boxCounts(dest, h, x1, y1, x2, y2);
                    std::vector<int> expected = countsIn(image, x1, y1, x2, y2);
                    for (int b = 0; b < 3; ++b) ASSERT_EQ(dest[b], expected[static_cast<std::size_t>(b)]);
                }
}

TEST(BoxSetBound, EmptySetLeavesScratchAlone) {
    PointImage image = sample();
    auto s = makeScoring(image, {1, 1, 1});
    IntegralHistogram h;
    buildIntegralHistogram(h, image);
    s->scoring.scratch.upperCounts.assign(3, 42.0);
    BoxSet set{0, packSpan(3, 4), packSpan(0, 2), packSpan(0, 9), packSpan(0, 9)};
    EXPECT_EQ(boxSetBound(set, h, s->scoring), worstScore);
    EXPECT_EQ(s->scoring.scratch.upperCounts, std::vector<double>(3, 42.0));
}

TEST(BoxSetBound, ClampLookups) {
    // Target 2.7 between 1 and 5 looks up 2; 8 above 5 looks up 5; 0.5 below 3 looks up 3.
    PointImage image = makeImage(1, 1, 3, {});
    auto s = makeScoring(image, {2.7, 8, 0.5});
    BoundScratch& b = s->scoring.scratch;
    b.upperCounts = {5, 5, 6};
    b.lowerCounts = {1, 0, 3};
    clampAndSum(s->scoring, 3);
    EXPECT_EQ(b.bestCounts, (std::vector<double>{2.7, 5, 3}));
    const double* v = s->scoring.table.values.data();
    EXPECT_EQ(sumTableEntries(s->scoring, 3), v[2] + v[5000 + 5] + v[10000 + 3]);
    EXPECT_EQ(sumTableEntries(s->scoring, 0), 0.0);
}

TEST(BoxSetBound, SingleBoxesScoreExactlyWhateverTheirWidth) {
    PointImage image = sample();
    auto s = makeScoring(image, {3, 0, 4});
    IntegralHistogram h;
    buildIntegralHistogram(h, image);
    for (auto [x1, x2, y1, y2] : {std::array{2, 2, 5, 9}, std::array{2, 3, 5, 9}, std::array{0, 5, 9, 9},
                                  std::array{4, 4, 1, 1}}) {
        BoxSet set{0, singleSpan(x1), singleSpan(x2), singleSpan(y1), singleSpan(y2)};
        EXPECT_EQ(boxSetBound(set, h, s->scoring), exactBoxScore(image, s->scoring, x1, y1, x2, y2));
    }
    // A set of several boxes whose smallest box is one column wide is bounded as if it were empty.
    BoxSet thin{0, packSpan(2, 2), packSpan(2, 3), singleSpan(5), singleSpan(9)};
    auto& sc = s->scoring.scratch;
    boxSetBound(thin, h, s->scoring);
    EXPECT_EQ(sc.lowerCounts, std::vector<double>(3, 0.0));
}

TEST(StripHistograms, InnerAndOuterRanges) {
    PointImage image = sample();
    StripSearch strip;
    setUpStripSearch(strip, image, 10);
    double dest[3];
    const struct {
        int sweepX;
        PackedSpan start, end;
        int outerLo, outerHi, innerLo, innerHi;
    } cases[] = {
        {1, singleSpan(2), singleSpan(5), 2, 5, 2, 5},
        {1, packSpan(2, 6), packSpan(4, 9), 2, 9, 6, 4},
        {1, packSpan(1, 3), packSpan(3, 8), 1, 8, 3, 3},
        {0, packSpan(0, 2), packSpan(3, 5), 0, 5, 2, 3},
    };
    for (const auto& c : cases) {
        strip.sweepX = c.sweepX;
        strip.fixed = SpanSet{0, c.start, c.end};
        buildStrips(image, strip);
        const int n = c.sweepX ? 6 : 10;
        for (int a = 0; a < n; ++a)
            for (int e = a; e < n; ++e)
                for (int useOuter : {0, 1}) {
                    spanCounts(dest, strip, a, e, useOuter);
                    const int lo = useOuter ? c.outerLo : c.innerLo, hi = useOuter ? c.outerHi : c.innerHi;
                    std::vector<int> expected = c.sweepX ? countsIn(image, a, lo, e, hi) : countsIn(image, lo, a, hi, e);
                    if (lo > hi) expected.assign(3, 0);
                    for (int b = 0; b < 3; ++b) ASSERT_EQ(dest[b], expected[static_cast<std::size_t>(b)]);
                }
    }
}

TEST(SpanScore, ExactForASingleRangeAndClampedOtherwise) {
    PointImage image = sample();
    auto s = makeScoring(image, {2, 1, 3});
    StripSearch strip;
    setUpStripSearch(strip, image, 10);
    strip.fixed = SpanSet{0, singleSpan(3), singleSpan(7)};
    buildStrips(image, strip);
    EXPECT_EQ(spanScore(strip, 3, 2, s->scoring), worstScore);
    for (int a = 0; a < 6; ++a)
        for (int e = a; e < 6; ++e) EXPECT_EQ(spanScore(strip, a, e, s->scoring), exactBoxScore(image, s->scoring, a, 3, e, 7));

    strip.fixed = SpanSet{0, packSpan(2, 4), packSpan(4, 9)};
    buildStrips(image, strip);
    spanScore(strip, 0, 5, s->scoring);
    EXPECT_EQ(s->scoring.scratch.lowerCounts, std::vector<double>(3, 0.0));  // 4 is not below 4
    std::vector<int> outer = countsIn(image, 0, 2, 5, 9);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(s->scoring.scratch.bestCounts[static_cast<std::size_t>(b)],
                  std::min<double>(s->scoring.targets[b], outer[static_cast<std::size_t>(b)]));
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
    std::set<int> maskWidths;
    int mixedRows = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Every tenth image has a bin with over 255 distinct values: the grids' 32-bit ranks.
        const bool wide = trial % 10 == 0;
        const int bins = wide ? 2 : uniform(1, 9);
        PointImage image = randomImage(rng, 24, uniform(0, 300), bins);
        if (wide) {
            std::vector<FeaturePoint> points;
            for (int i = 0; i < 600; ++i)
                points.push_back({i % 300, uniform(0, 299), static_cast<double>(uniform(0, 3) == 0)});
            image = makeImage(300, 300, bins, points);
        }
        NumericTable hist;
        hist.values.resize(static_cast<std::size_t>(bins));
        for (double& t : hist.values) t = uniform(0, 3) == 0 ? 0.0 : uniform(0, 12) / 2.0;
        hist.rows = bins;
        hist.columns = 1;
        hist.status = ReadStatus::ok;
        Scoring scoring;
        prepareScoring(scoring, trial % 2 ? chiSquaredSimilarity : weightedChiSquaredSimilarity, image, hist);
        IntegralHistogram plain;
        buildIntegralHistogram(plain, image);
        BinGrids grids, masks;
        buildBinGrids(grids, image, scoring, GridLayout::prefixGrids);
        buildBinGrids(masks, image, scoring, GridLayout::pointMasks);
        ASSERT_EQ(grids.maskBytes, 0);
        wideGrids += grids.narrow ? 0 : 1;
        maskWidths.insert(masks.maskBytes);
        // With two-word masks, bins of at most 64 points keep one word: rows mixing both.
        if (masks.maskBytes == 16) {
            std::set<int> strides;
            for (const GridBin& g : masks.bins) strides.insert(g.stride);
            mixedRows += strides.size() == 2 ? 1 : 0;
        }
        // Every third image counts bits without the processor's instruction.
        if (trial % 3 == 0) masks.popcount = false;
        for (int pair = 0; pair < 20; ++pair) {
            BoxSet a{0.0, randomSpan(image.extentX), randomSpan(image.extentX), randomSpan(image.extentY),
                     randomSpan(image.extentY)};
            BoxSet b = a;
            if (pair % 3 == 0) {
                b = BoxSet{0.0, randomSpan(image.extentX), randomSpan(image.extentX), randomSpan(image.extentY),
                           randomSpan(image.extentY)};
            } else {
                PackedSpan* spans[4] = {&b.x1, &b.x2, &b.y1, &b.y2};
                *spans[uniform(0, 3)] = pair % 3 == 1 ? randomSpan(image.extentX < image.extentY ? image.extentX
                                                                                                   : image.extentY)
                                                      : singleSpan(0);
            }
            const double plainA = boxSetBound(a, plain, scoring), plainB = boxSetBound(b, plain, scoring);
            for (const BinGrids* layout : {&grids, &masks}) {
                double boundA = 0.0, boundB = 0.0;
                gridBoxSetBounds(a, b, *layout, boundA, boundB);
                const char* name = layout == &grids ? "grids" : "masks";
                ASSERT_EQ(std::bit_cast<std::uint64_t>(boundA), std::bit_cast<std::uint64_t>(gridBoxSetBound(a, *layout)))
                    << name << " trial " << trial << " pair " << pair;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(boundB), std::bit_cast<std::uint64_t>(gridBoxSetBound(b, *layout)))
                    << name << " trial " << trial << " pair " << pair;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(boundA), std::bit_cast<std::uint64_t>(plainA))
                    << name << " trial " << trial << " pair " << pair;
                ASSERT_EQ(std::bit_cast<std::uint64_t>(boundB), std::bit_cast<std::uint64_t>(plainB))
                    << name << " trial " << trial << " pair " << pair;
            }
        }
    }
    EXPECT_GT(wideGrids, 0);
    // Masks of every width, and the grids where a bin has too many points for masks.
    EXPECT_EQ(maskWidths, (std::set<int>{0, 1, 2, 4, 8, 16}));
    EXPECT_GT(mixedRows, 0);
}

}  // namespace
