// Several boxes per image: each box is what a fresh search finds on the image that the earlier boxes
// leave; a threshold prints only the boxes that reach it and lets ESS and I-ESS stop early.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <variant>

#include "search/algorithms.h"
#include "search/ess.h"
#include "search/iess.h"
#include "spans/best_span.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

std::vector<ResultLine> seriesOf(Algorithm algorithm, const PointImage& image, const Scoring& scoring,
                                 const SeriesOptions& options) {
    std::vector<ResultLine> lines;
    findAlgorithm(algorithmNumber(algorithm))->series(image, scoring, options, [&](const ResultLine& line) {
        lines.push_back(line);
    });
    return lines;
}

SeriesOptions optionsOf(int boxes, std::optional<double> threshold = {}, std::optional<OverlapFraction> overlap = {}) {
    return SeriesOptions{boxes, threshold, overlap};
}

struct Case {
    PointImage image;
    NumericTable hist;
    KernelFn kernel;
    bool whole;
};

// Clustered images of up to 12 x 12, whole targets mostly, fractional ones in a fifth.
Case randomCase(std::mt19937_64& rng, int trial) {
    const int bins = 1 + trial % 4;
    Case c;
    c.image = randomImage(rng, 3 + trial % 10, 40, bins);
    std::vector<double> targets = randomTargets(rng, bins, 4);
    c.whole = trial % 5 != 3;
    if (!c.whole)
        for (double& t : targets) t += 0.25 * static_cast<double>(rng() % 4);
    c.hist = histOf(targets);
    c.kernel = trial % 4 == 1 ? weightedChiSquaredSimilarity : chiSquaredSimilarity;
    return c;
}

TEST(BoxSeries, EachBoxIsAFreshSearchOfWhatTheEarlierBoxesLeave) {
    std::mt19937_64 rng(12);
    for (int trial = 0; trial < 150; ++trial) {
        const Case c = randomCase(rng, trial);
        const Scoring scoring = scoringFor(c.image, c.hist, c.kernel);
        for (const AlgorithmInfo& info : algorithms()) {
            const std::vector<ResultLine> lines = seriesOf(info.algorithm, c.image, scoring, optionsOf(3));
            ASSERT_FALSE(lines.empty());
            PointImage reduced = c.image;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                const std::string what =
                    std::string(info.name) + " trial " + std::to_string(trial) + " box " + std::to_string(k + 1);
                const Scoring fresh = scoringFor(reduced, c.hist, c.kernel);
                expectSameLine(lines[k], bestBox(info, reduced, fresh), what);
                const Box best = bruteForceBest(reduced, fresh);
                const bool exact =
                    info.algorithm != Algorithm::arcs && c.whole && !std::isnan(best.score) && best.score != -INFINITY;
                if (exact) {
                    EXPECT_EQ(lines[k].score, best.score) << what;
                }
                const bool removed = removePointsInside(reduced, boxOf(lines[k]));
                // Fewer than three lines only after a box that held no point.
                if (k + 1 < lines.size() || lines.size() < 3) {
                    EXPECT_EQ(removed, k + 1 < lines.size()) << what;
                }
            }
        }
    }
}

// Bins of more than 128 points take ESS's prefix grids, whose cells each box recounts.
TEST(BoxSeries, SeveralBoxesOverPrefixGrids) {
    std::mt19937_64 rng(15);
    for (int trial = 0; trial < 6; ++trial) {
        PointImage image = randomImage(rng, 14, 400, 2);
        // 150 more points of bin 0 in the image's top-left corner.
        const unsigned wide = static_cast<unsigned>(std::min(3, image.extentX)),
                       high = static_cast<unsigned>(std::min(3, image.extentY));
        for (int i = 0; i < 150; ++i)
            image.points.push_back({static_cast<int>(rng() % wide), static_cast<int>(rng() % high), 0});
        image.numPoints = static_cast<int>(image.points.size());
        const NumericTable hist = histOf({40, 6});
        const Scoring scoring = scoringFor(image, hist, chiSquaredSimilarity);
        for (Algorithm a : {Algorithm::ess, Algorithm::cess}) {
            const std::vector<ResultLine> lines = seriesOf(a, image, scoring, optionsOf(3));
            PointImage reduced = image;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                expectSameLine(lines[k], bestBox(a, reduced, scoringFor(reduced, hist, chiSquaredSimilarity)),
                               "trial " + std::to_string(trial));
                removePointsInside(reduced, boxOf(lines[k]));
            }
        }
        EXPECT_EQ(essLayoutName(buildEssCounts(image, scoring, false).layout).rfind("prefix grids", 0), 0u);
    }
}

// A box that takes most of a crowded bin's points leaves bins that narrower words fit: the layout is
// built anew for what is left, and bounds as the old one with the points taken out.
TEST(BoxSeries, LayoutBuiltAnewWhenWhatIsLeftFitsNarrower) {
    std::mt19937_64 rng(16);
    for (int trial = 0; trial < 8; ++trial) {
        std::vector<FeaturePoint> points;
        for (int i = 0; i < 40; ++i)  // bin 0 crowds the top-left corner: 64-bit masks
            points.push_back({static_cast<int>(rng() % 4), static_cast<int>(rng() % 4), 0});
        for (int i = 0; i < 12; ++i)
            points.push_back({6 + static_cast<int>(rng() % 10), static_cast<int>(rng() % 16), 1 + i % 3});
        const PointImage image = makeImage(16, 16, 4, points);
        const NumericTable hist = histOf({30, 2, 1, 1});
        const Scoring scoring = scoringFor(image, hist, chiSquaredSimilarity);
        const ImageBox corner{0, 0, 3, 3};
        PointImage reduced = image;
        ASSERT_TRUE(removePointsInside(reduced, corner));

        EssCounts counts = buildEssCounts(image, scoring, true);
        ASSERT_EQ(counts.layout.index(), 3u);  // 64-bit masks
        takeOutBox(counts, reduced, scoring, corner);
        EXPECT_EQ(counts.layout.index(), 0u) << trial;  // 8-bit masks
        EssCounts kept = buildEssCounts(image, scoring, true);
        std::visit([&](auto& layout) { removePoints(layout, kept.points, kept.alive, corner); }, kept.layout);
        std::visit(
            [&](const auto& left, const auto& built) {
                auto span = [&] {
                    const int a = static_cast<int>(rng() % 16), b = static_cast<int>(rng() % 16);
                    return packSpan(std::min(a, b), std::max(a, b));
                };
                for (int i = 0; i < 200; ++i) {
                    const BoxSet set{0.0, span(), span(), span(), span()};
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(boxSetBound(left, set)),
                              std::bit_cast<std::uint64_t>(boxSetBound(built, set)))
                        << trial;
                }
            },
            counts.layout, kept.layout);

        for (Algorithm a : {Algorithm::ess, Algorithm::cess}) {
            const std::vector<ResultLine> lines = seriesOf(a, image, scoring, optionsOf(4));
            PointImage left = image;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                expectSameLine(lines[k], bestBox(a, left, scoringFor(left, hist, chiSquaredSimilarity)),
                               "trial " + std::to_string(trial) + " box " + std::to_string(k + 1));
                removePointsInside(left, boxOf(lines[k]));
            }
        }
    }
}

TEST(BoxSeries, ThresholdPrintsTheBoxesThatReachIt) {
    std::mt19937_64 rng(13);
    for (int trial = 0; trial < 120; ++trial) {
        const Case c = randomCase(rng, trial);
        const Scoring scoring = scoringFor(c.image, c.hist, c.kernel);
        for (const AlgorithmInfo& info : algorithms()) {
            const std::vector<ResultLine> all = seriesOf(info.algorithm, c.image, scoring, optionsOf(3));
            const std::string what = std::string(info.name) + " trial " + std::to_string(trial);
            // At exactly the first box's score it is printed; just above, nothing is.
            const double first = all[0].score;
            if (std::isnan(first)) {
                EXPECT_TRUE(seriesOf(info.algorithm, c.image, scoring, optionsOf(3, -1e300)).empty()) << what;
                continue;
            }
            const std::vector<ResultLine> at = seriesOf(info.algorithm, c.image, scoring, optionsOf(1, first));
            ASSERT_EQ(at.size(), 1u) << what;
            expectSameLine(at[0], all[0], what);
            EXPECT_TRUE(
                seriesOf(info.algorithm, c.image, scoring, optionsOf(3, std::nextafter(first, INFINITY))).empty())
                << what;
            // A threshold between boxes keeps the leading boxes that reach it, ending at the first below.
            const double middle = all.size() > 1 ? all[1].score : first;
            std::size_t reach = 0;
            while (reach < all.size() && all[reach].score >= middle) ++reach;
            const std::vector<ResultLine> some = seriesOf(info.algorithm, c.image, scoring, optionsOf(3, middle));
            ASSERT_EQ(some.size(), reach) << what;
            for (std::size_t k = 0; k < reach; ++k) expectSameLine(some[k], all[k], what);
        }
    }
}

// Above the best score ESS and I-ESS stop before the full search would end, where the bound is
// an upper bound (whole targets); they never stop where it is not.
TEST(BoxSeries, ThresholdAboveTheOptimumStopsEssAndIessEarly) {
    std::mt19937_64 rng(14);
    int stoppedEarly = 0;
    for (int trial = 0; trial < 100; ++trial) {
        const Case c = randomCase(rng, trial);
        const Scoring scoring = scoringFor(c.image, c.hist, c.kernel);
        const double above = bestBox(Algorithm::ess, c.image, scoring).score + 1.0;
        if (!std::isfinite(above)) continue;
        const double stopBelow = scoring.bins.clampBoundHolds ? above : -INFINITY;
        std::int64_t full = 0, stopped = 0;
        std::visit(
            [&](const auto& counts) {
                auto bound = [&](const BoxSet& set) { return boxSetBound(counts, set); };
                auto pair = [&](BoxSet& lower, BoxSet& upper) { boxSetBounds(counts, lower, upper); };
                ASSERT_TRUE(essBestFirst(c.image, bound, pair, full).has_value());
                const std::optional<BoxSet> none = essBestFirst(c.image, bound, pair, stopped, EssLimits{stopBelow});
                EXPECT_EQ(none.has_value(), !scoring.bins.clampBoundHolds) << trial;
            },
            buildEssCounts(c.image, scoring, false).layout);
        EXPECT_LE(stopped, full) << trial;
        stoppedEarly += stopped < full ? 1 : 0;

        SpanStrips<NarrowCounts> strips = setUpSpanStrips<NarrowCounts>(c.image, scoring, c.image.extentX, true);
        SpanSearchScratch scratch = spanSearchScratch(c.image.extentX);
        auto score = [&](SpanSet& set) {
            if (spanLo(set.startSpan) > spanHi(set.endSpan)) {
                set.bound = worstScore;
                return;
            }
            strips.fixed = set;
            int span[2];
            bestSpan(strips, scratch, span, set.bound);
        };
        std::int64_t iessFull = 0, iessStopped = 0;
        ASSERT_TRUE(iessBestFirst(c.image, score, iessFull).has_value());
        EXPECT_EQ(iessBestFirst(c.image, score, iessStopped, stopBelow).has_value(), !scoring.bins.clampBoundHolds);
        EXPECT_LE(iessStopped, iessFull) << trial;
        stoppedEarly += iessStopped < iessFull ? 1 : 0;
    }
    EXPECT_GT(stoppedEarly, 50);
}

// The clamp bound is an upper bound only for whole targets >= 0 and no NaN at count 0.
TEST(BoxSeries, WhenTheClampBoundHolds) {
    const PointImage image = makeImage(3, 3, 2, {{0, 0, 0}, {1, 1, 1}});
    const struct {
        std::vector<double> targets;
        KernelFn kernel;
        bool holds;
    } cases[] = {
        {{0, 3}, chiSquaredSimilarity, true},          {{1e300, 2}, chiSquaredSimilarity, true},
        {{2.5, 1}, chiSquaredSimilarity, false},       {{-1, 1}, chiSquaredSimilarity, false},
        {{INFINITY, 1}, chiSquaredSimilarity, false},  {{2, 1}, weightedChiSquaredSimilarity, true},
        {{0, 1}, weightedChiSquaredSimilarity, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scoringFor(image, histOf(c.targets), c.kernel).bins.clampBoundHolds, c.holds) << c.targets[0];
}

}  // namespace

namespace {

// A real image's bins have more points than the point masks take, so ESS keeps prefix grids of
// narrow ranks and takes each box's points out of them.
TEST(BoxSeries, RealExampleBoxesAreFreshSearchesOfWhatIsLeft) {
    const std::string dir = std::string(QUADSEEK_SOURCE_DIR) + "/examples/real/rocket/";
    const NumericTable clusters = readNumericTable((dir + "clusters.txt").c_str(), ' ');
    const NumericTable features = readNumericTable((dir + "features.txt").c_str(), ' ');
    const NumericTable hist = readNumericTable((dir + "hist.txt").c_str(), ' ');
    PointImage reduced = buildPointImage(clusters, features);
    const Scoring scoring = scoringFor(reduced, hist, chiSquaredSimilarity);
    const std::vector<ResultLine> lines = seriesOf(Algorithm::ess, reduced, scoring, optionsOf(3));
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        expectSameLine(lines[k], bestBox(Algorithm::ess, reduced, scoringFor(reduced, hist, chiSquaredSimilarity)),
                       "box " + std::to_string(k + 1));
        ASSERT_TRUE(removePointsInside(reduced, boxOf(lines[k])));
    }
}

}  // namespace

// The plan a case makes once (the memory claim's bytes, the build's layout plan) changes no line:
// each search's planned series gives the lines of its series, and its plan the bytes of its estimate.
TEST(BoxSeries, APlanMadeOnceGivesTheSeriesOwnLines) {
    std::mt19937_64 rng(31);
    for (int trial = 0; trial < 60; ++trial) {
        const Case c = randomCase(rng, trial);
        const Scoring scoring = scoringFor(c.image, c.hist, c.kernel);
        const SeriesOptions options =
            optionsOf(1 + trial % 4, {}, trial % 3 == 0 ? OverlapFraction{3, 10} : std::optional<OverlapFraction>{});
        for (const AlgorithmInfo& info : algorithms()) {
            SearchPlan plan = info.plan(c.image, scoring.bins);
            EXPECT_EQ(plan.bytes, info.bytes(c.image, scoring.bins)) << info.name;
            // ESS and CESS keep their grouped points and layout plan for the build.
            EXPECT_EQ(plan.work.has_value(), info.algorithm == Algorithm::ess || info.algorithm == Algorithm::cess)
                << info.name;
            std::vector<ResultLine> planned;
            info.plannedSeries(plan, c.image, scoring, options,
                               [&](const ResultLine& line) { planned.push_back(line); });
            const std::vector<ResultLine> plain = seriesOf(info.algorithm, c.image, scoring, options);
            ASSERT_EQ(planned.size(), plain.size()) << info.name << " trial " << trial;
            for (std::size_t k = 0; k < plain.size(); ++k)
                expectSameLine(planned[k], plain[k], std::string(info.name) + " trial " + std::to_string(trial));
        }
    }
}
