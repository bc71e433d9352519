// The plain layout that the fast paths are compared with follows the design's rules.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "reference/plain_scoring.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

using namespace reference;

// Points of a 6 x 10 image in three bins.
PointImage sample() {
    // Bin 0 has three points, two of them at the same place (2, 5), so duplicates must count
    // twice. Bin 1 has three points and bin 2 has two, some on the image's edges.
    return makeImage(6, 10, 3,
                     {{2, 5, 0}, {2, 5, 0}, {2, 9, 1}, {3, 6, 2}, {0, 0, 1}, {5, 9, 2}, {2, 7, 0}, {4, 1, 1}});
}

// Counts by testing each point, with all four edges inclusive, so it shares no code with the
// histograms and strips it checks. A reversed range gives zeros.
std::vector<int> countsIn(const PointImage& image, int x1, int y1, int x2, int y2) {
    std::vector<int> c(static_cast<std::size_t>(image.numBins), 0);
    for (const FeaturePoint& p : image.points)
        if (p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2) ++c[static_cast<std::size_t>(p.bin)];
    return c;
}

// Keeps the histogram alive as long as the scoring prepared from it.
struct PlainScoring {
    NumericTable hist;
    reference::Scoring scoring;
};

// The object is on the heap and filled in place, so neither the histogram nor the scoring changes
// address when the pointer is returned.
std::unique_ptr<PlainScoring> plainScoring(const PointImage& image, const std::vector<double>& targets) {
    auto s = std::make_unique<PlainScoring>();
    s->hist = histOf(targets);
    prepareScoring(s->scoring, chiSquaredSimilarity, image, s->hist);
    return s;
}

// Passing arrays of length one gives a single kernel term, which is what one table entry holds.
double pair(KernelFn k, double a, double b) { return k(&a, &b, 1); }

// Bin b's row starts at b * 5000 and is indexed by count, even for an image without points. With
// target 3, count 2 gives -(2 - 3)^2 / (2 + 3 + 1e-10).
TEST(PlainLayout, TableOf5000EntriesPerBin) {
    PointImage image = makeImage(2, 2, 2, {});
    auto s = plainScoring(image, {3, 0});
    const reference::BinScoreTable& t = s->scoring.table;
    EXPECT_EQ(t.rowLength, 5000);
    EXPECT_EQ(t.values.size(), 10000u);
    EXPECT_EQ(t.values[3], 0.0);
    EXPECT_EQ(t.values[2], -1 / (5 + 1e-10));
    EXPECT_EQ(t.values[4], -1 / (7 + 1e-10));
    EXPECT_EQ(t.values[5000 + 4999], pair(chiSquaredSimilarity, 4999, 0));
}

// Goes through every box of the image: 21 column ranges times 55 row ranges, 1155 boxes, including
// those of one cell and those touching the edges.
TEST(PlainLayout, BoxCountsMatchDirectCounting) {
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

// Left edges start at 3 and right edges end at 2, so the set holds no box. The bound must return
// the worst score before it writes any counts.
TEST(PlainLayout, EmptySetLeavesScratchAlone) {
    PointImage image = sample();
    auto s = plainScoring(image, {1, 1, 1});
    IntegralHistogram h;
    buildIntegralHistogram(h, image);
    // 42 is a count the sample cannot produce, so any write to the scratch would show.
    s->scoring.scratch.upperCounts.assign(3, 42.0);
    BoxSet set{0, packSpan(3, 4), packSpan(0, 2), packSpan(0, 9), packSpan(0, 9)};
    EXPECT_EQ(boxSetBound(set, h, s->scoring), worstScore);
    EXPECT_EQ(s->scoring.scratch.upperCounts, std::vector<double>(3, 42.0));
}

TEST(PlainLayout, ClampLookups) {
    // Target 2.7 between 1 and 5 looks up 2; 8 above 5 looks up 5; 0.5 below 3 looks up 3.
    PointImage image = makeImage(1, 1, 3, {});
    auto s = plainScoring(image, {2.7, 8, 0.5});
    reference::BoundScratch& b = s->scoring.scratch;
    // The counts are set by hand, so the clamping is tested apart from any histogram.
    b.upperCounts = {5, 5, 6};
    b.lowerCounts = {1, 0, 3};
    clampAndSum(s->scoring, 3);
    // The clamped target keeps its fraction here; it is cut to a whole count only for the table
    // lookup, so 2.7 reads entry 2.
    EXPECT_EQ(b.bestCounts, (std::vector<double>{2.7, 5, 3}));
    const double* v = s->scoring.table.values.data();
    EXPECT_EQ(sumTableEntries(s->scoring, 3), v[2] + v[5000 + 5] + v[10000 + 3]);
    // Summing no bins reads no entry and gives zero.
    EXPECT_EQ(sumTableEntries(s->scoring, 0), 0.0);
}

TEST(PlainLayout, SingleBoxesScoreExactlyWhateverTheirWidth) {
    PointImage image = sample();
    auto s = plainScoring(image, {3, 0, 4});
    const quadseek::Scoring exact = scoringFor(image, s->hist, chiSquaredSimilarity);
    IntegralHistogram h;
    buildIntegralHistogram(h, image);
    // The arrays are ordered x1, x2, y1, y2, while exactBoxScore takes x1, y1, x2, y2. They
    // include boxes one column wide and one row high.
    for (auto [x1, x2, y1, y2] :
         {std::array{2, 2, 5, 9}, std::array{2, 3, 5, 9}, std::array{0, 5, 9, 9}, std::array{4, 4, 1, 1}}) {
        BoxSet set{0, singleSpan(x1), singleSpan(x2), singleSpan(y1), singleSpan(y2)};
        EXPECT_EQ(boxSetBound(set, h, s->scoring), exactBoxScore(image, exact, x1, y1, x2, y2));
    }
    // A set of several boxes whose smallest box is one column wide is bounded as if it were empty.
    BoxSet thin{0, packSpan(2, 2), packSpan(2, 3), singleSpan(5), singleSpan(9)};
    // Called for the scratch it leaves. The smallest box, column 2 with rows 5 to 9, does hold
    // three points of bin 0 and one of bin 1, yet the lower counts must be zero.
    boxSetBound(thin, h, s->scoring);
    EXPECT_EQ(s->scoring.scratch.lowerCounts, std::vector<double>(3, 0.0));
}

// The outer range runs from the lowest start to the highest end, the inner one from the highest
// start to the lowest end. Starts 2..6 with ends 4..9 give outer 2..9 and inner 6..4, which is
// empty.
TEST(PlainLayout, StripsCountInnerAndOuterRanges) {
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
        // The swept side has 6 columns or 10 rows; the fixed ranges lie along the other side.
        const int n = c.sweepX ? 6 : 10;
        for (int a = 0; a < n; ++a)
            for (int e = a; e < n; ++e)
                for (int useOuter : {0, 1}) {
                    spanCounts(dest, strip, a, e, useOuter);
                    const int lo = useOuter ? c.outerLo : c.innerLo, hi = useOuter ? c.outerHi : c.innerHi;
                    std::vector<int> expected =
                        c.sweepX ? countsIn(image, a, lo, e, hi) : countsIn(image, lo, a, hi, e);
                    // A reversed inner range must count as no points at all, not as a negative
                    // difference.
                    if (lo > hi) expected.assign(3, 0);
                    for (int b = 0; b < 3; ++b) ASSERT_EQ(dest[b], expected[static_cast<std::size_t>(b)]);
                }
    }
}

TEST(PlainLayout, SpanScoreExactForASingleRangeAndClampedOtherwise) {
    PointImage image = sample();
    auto s = plainScoring(image, {2, 1, 3});
    const quadseek::Scoring exact = scoringFor(image, s->hist, chiSquaredSimilarity);
    StripSearch strip;
    setUpStripSearch(strip, image, 10);
    strip.fixed = SpanSet{0, singleSpan(3), singleSpan(7)};
    buildStrips(image, strip);
    // A span whose end lies before its start is no box.
    EXPECT_EQ(spanScore(strip, 3, 2, s->scoring), worstScore);
    // With one start and one end, the inner and outer ranges are both rows 3 to 7, so the bound
    // must equal the box's exact score.
    for (int a = 0; a < 6; ++a)
        for (int e = a; e < 6; ++e)
            EXPECT_EQ(spanScore(strip, a, e, s->scoring), exactBoxScore(image, exact, a, 3, e, 7));

    strip.fixed = SpanSet{0, packSpan(2, 4), packSpan(4, 9)};
    buildStrips(image, strip);
    // Called for the scratch counts it leaves, which the checks below read.
    spanScore(strip, 0, 5, s->scoring);
    EXPECT_EQ(s->scoring.scratch.lowerCounts, std::vector<double>(3, 0.0));  // 4 is not below 4
    std::vector<int> outer = countsIn(image, 0, 2, 5, 9);
    // With lower counts of zero, clamping leaves the smaller of target and outer count: targets 2,
    // 1, 3 against counts 3, 1, 2 give 2, 1, 2.
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(s->scoring.scratch.bestCounts[static_cast<std::size_t>(b)],
                  std::min<double>(s->scoring.targets[b], outer[static_cast<std::size_t>(b)]));
}

}  // namespace
