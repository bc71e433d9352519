// CESS against a brute-force scan of every box: the best score over all boxes, a box with that
// score whose edges are point coordinates; its bounds at least every box of their sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <variant>

#include "compressed/compressed_grid.h"
#include "compressed/strip_prices.h"
#include "layouts/bin_points.h"
#include "layouts/ess_layout.h"
#include "search/algorithms.h"
#include "search/cess.h"
#include "search/ess.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

struct Case {
    PointImage image;
    NumericTable hist;
    KernelFn kernel;
};

// Small clustered images; targets whole or fractional (>= 0), both kernels; some images hold a
// few points spread over the whole image (the best box is then full or thin).
Case randomCase(std::mt19937_64& rng, int trial) {
    const int bins = 1 + trial % 4;
    Case c;
    c.image = randomImage(rng, 2 + trial % 12, trial % 7 == 0 ? 6 : 40, bins);
    std::vector<double> targets = randomTargets(rng, bins, 5);
    if (trial % 3 == 1)
        for (double& t : targets) t += static_cast<double>(rng() % 8) / 8.0;
    c.hist = histOf(targets);
    c.kernel = trial % 5 == 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity;
    return c;
}

bool atPointCoordinates(const PointImage& image, const ResultLine& r) {
    std::set<int> xs, ys;
    for (const FeaturePoint& p : image.points) xs.insert(p.x), ys.insert(p.y);
    return xs.count(r.x1) && xs.count(r.x2) && ys.count(r.y1) && ys.count(r.y2);
}

bool holdsAPoint(const PointImage& image, const ResultLine& r) {
    for (const FeaturePoint& p : image.points)
        if (holds(boxOf(r), p.x, p.y)) return true;
    return false;
}

TEST(Cess, FindsTheBestScoreOverAllBoxes) {
    std::mt19937_64 rng(41);
    int fractional = 0, empty = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const Case c = randomCase(rng, trial);
        const Scoring scoring = scoringFor(c.image, c.hist, c.kernel);
        const Box best = bruteForceBest(c.image, scoring);
        if (std::isnan(best.score) || best.score == -INFINITY) continue;  // weighted kernel with a zero target
        const ResultLine r = searchCess(c.image, scoring);
        const std::string what = "trial " + std::to_string(trial);
        ASSERT_EQ(r.score, best.score) << what;
        EXPECT_EQ(exactBoxScore(c.image, scoring, r.x1, r.y1, r.x2, r.y2), r.score) << what;
        // Strip bounds tried from the first set on: the same score, a box that has it.
        const ResultLine strips = searchCess(c.image, scoring, CessTuning{0});
        ASSERT_EQ(strips.score, best.score) << what;
        // Every try's rounds taken in full: the same line (a try stopped below a smallest box's score
        // leaves its set below the best).
        const ResultLine full = searchCess(c.image, scoring, CessTuning{0, false});
        EXPECT_TRUE(std::tie(full.score, full.x1, full.y1, full.x2, full.y2, full.count) ==
                    std::tie(strips.score, strips.x1, strips.y1, strips.x2, strips.y2, strips.count))
            << what;
        EXPECT_EQ(exactBoxScore(c.image, scoring, strips.x1, strips.y1, strips.x2, strips.y2), strips.score) << what;
        // Edges at point coordinates; or, when only a box without points scores best and none has such
        // edges, the first empty pixel.
        const bool pixel = r.x1 == r.x2 && r.y1 == r.y2 && !holdsAPoint(c.image, r);
        EXPECT_TRUE(atPointCoordinates(c.image, r) || pixel) << what;
        empty += holdsAPoint(c.image, r) ? 0 : 1;
        fractional += scoring.bins.fractionalTargets ? 1 : 0;
    }
    EXPECT_GT(fractional, 60);
    EXPECT_GT(empty, 5);
}

// Only boxes without points score best and no box with point-coordinate edges is empty: the first
// empty pixel row by row; with no point at all, the first pixel.
TEST(Cess, EmptyBoxesWhereOnlyTheyScoreBest) {
    const PointImage one = makeImage(3, 3, 1, {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}});
    const ResultLine r = searchCess(one, makeTestScoring(one, {0})->scoring);
    EXPECT_EQ(r.score, 0.0);
    EXPECT_EQ(std::vector<int>({r.x1, r.y1, r.x2, r.y2}), std::vector<int>({2, 0, 2, 0}));
    const PointImage none = makeImage(4, 2, 2, {});
    const ResultLine n = searchCess(none, makeTestScoring(none, {1, 2})->scoring);
    EXPECT_EQ(std::vector<int>({n.x1, n.y1, n.x2, n.y2}), std::vector<int>({0, 0, 0, 0}));
    EXPECT_EQ(n.score, exactBoxScore(none, makeTestScoring(none, {1, 2})->scoring, 0, 0, 3, 1));
}

// Several boxes, a threshold and an overlap limit: each box is what a fresh CESS run on the image
// that the earlier boxes leave finds, and the best allowed score.
TEST(Cess, WorksWithSeveralBoxesThresholdAndOverlap) {
    std::mt19937_64 rng(43);
    const AlgorithmInfo& cess = *findAlgorithm(4);
    for (int trial = 0; trial < 120; ++trial) {
        const CessTuning tuning{trial % 4 == 3 ? 0 : -1};  // some with strip bounds from the start
        const Case c = randomCase(rng, trial);
        const Scoring scoring = scoringFor(c.image, c.hist, c.kernel);
        if (!scoring.bins.neighbourBoundHolds) continue;
        const OverlapFraction f{trial % 3 == 0 ? 0 : 1, trial % 3 == 0 ? 1 : 3};
        std::vector<ResultLine> lines;
        cessSeries(
            c.image, scoring, SeriesOptions{3, {}, trial % 2 ? std::optional(f) : std::nullopt},
            [&](const ResultLine& line) { lines.push_back(line); }, tuning);
        ASSERT_FALSE(lines.empty());
        PointImage reduced = c.image;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const Scoring fresh = scoringFor(reduced, c.hist, c.kernel);
            if (trial % 2 == 0) {
                const ResultLine again = searchCess(reduced, fresh, tuning);
                EXPECT_EQ(lines[k].score, again.score) << trial;
                EXPECT_EQ(boxOf(lines[k]).x1, again.x1) << trial;
                EXPECT_EQ(lines[k].count, again.count) << trial;
            }
            EXPECT_EQ(exactBoxScore(reduced, fresh, lines[k].x1, lines[k].y1, lines[k].x2, lines[k].y2),
                      lines[k].score);
            if (!removePointsInside(reduced, boxOf(lines[k]))) break;
        }
        // A threshold above the best prints nothing; at the best, the first box.
        std::vector<ResultLine> none, one;
        cessSeries(
            c.image, scoring, SeriesOptions{1, lines[0].score + 0.5, {}},
            [&](const ResultLine& line) { none.push_back(line); }, tuning);
        cess.series(c.image, scoring, SeriesOptions{1, lines[0].score, {}},
                    [&](const ResultLine& line) { one.push_back(line); });
        EXPECT_TRUE(none.empty()) << trial;
        ASSERT_EQ(one.size(), 1u) << trial;
        EXPECT_EQ(one[0].score, lines[0].score) << trial;
    }
}

// Each bound used, over random sets of compressed boxes, is at least the score of every box of the
// set: whole targets (one entry per bin) and fractional ones (the entries next to the target).
TEST(Cess, BoundsHoldForEverySetOfBoxes) {
    std::mt19937_64 rng(47);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int trial = 0; trial < 200; ++trial) {
        Case c = randomCase(rng, trial);
        if (c.image.points.empty()) continue;
        const Scoring scoring = scoringFor(c.image, c.hist, chiSquaredSimilarity);
        const CompressedGrid grid = buildCompressedGrid(c.image);
        const CompressedSpace space{grid};
        std::vector<int> above;
        for (int b : scoring.bins.contributing) above.push_back(scoring.bins.targetAbove[static_cast<std::size_t>(b)]);
        const int nx = static_cast<int>(grid.xs.size()), ny = static_cast<int>(grid.ys.size());
        auto span = [&](int n) {
            const int a = uniform(0, n - 1), b = uniform(0, n - 1);
            return packSpan(std::min(a, b), std::max(a, b));
        };
        std::visit(
            [&](const auto& counts) {
                for (int s = 0; s < 20; ++s) {
                    const BoxSet set{0, span(nx), span(nx), span(ny), span(ny)};
                    const BoxSet pixels = space.pixels(set);
                    const double bound = scoring.bins.fractionalTargets
                                             ? boxSetBound(counts, pixels, CompressedRule<true>{above.data()})
                                             : boxSetBound(counts, pixels, CompressedRule<false>{above.data()});
                    for (int a = spanLo(set.x1); a <= spanHi(set.x1); ++a)
                        for (int b = spanLo(set.x2); b <= spanHi(set.x2); ++b)
                            for (int d = spanLo(set.y1); d <= spanHi(set.y1); ++d)
                                for (int e = spanLo(set.y2); e <= spanHi(set.y2); ++e) {
                                    if (b < a || e < d) continue;
                                    const double score =
                                        exactBoxScore(c.image, scoring, grid.xs[a], grid.ys[d], grid.xs[b], grid.ys[e]);
                                    ASSERT_GE(bound, score) << "trial " << trial;
                                }
                }
            },
            buildEssCounts(c.image, scoring, false).layout);
    }
}

// The strip bound of random sets that have a smallest box, over larger images with many points a
// bin: at most the bins' bound, at least the score of every box of the set; whole and fractional
// targets, both kernels.
TEST(Cess, StripBoundsHoldForEverySetOfBoxes) {
    std::mt19937_64 rng(53);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int tighter = 0, pricedTighter = 0;
    for (int trial = 0; trial < 120; ++trial) {
        const int bins = 1 + trial % 5;
        const PointImage image = randomImage(rng, 6 + trial % 10, 20 + trial % 60, bins);
        if (image.points.empty()) continue;
        std::vector<double> targets = randomTargets(rng, bins, 8);
        if (trial % 3 == 1)
            for (double& t : targets) t += static_cast<double>(rng() % 8) / 8.0;
        const Scoring scoring =
            scoringFor(image, histOf(targets), trial % 4 == 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity);
        if (!scoring.bins.neighbourBoundHolds) continue;
        const CompressedGrid grid = buildCompressedGrid(image);
        const CompressedSpace space{grid};
        std::vector<int> above, place(static_cast<std::size_t>(image.numBins), -1), target;
        std::vector<const double*> rows;
        for (int b : scoring.bins.contributing) {
            place[static_cast<std::size_t>(b)] = static_cast<int>(rows.size());
            above.push_back(scoring.bins.targetAbove[static_cast<std::size_t>(b)]);
            target.push_back(scoring.bins.target[static_cast<std::size_t>(b)]);
            rows.push_back(tableRow(scoring.table, b));
        }
        const StripPoints strips = buildStripPoints(image, grid, place);
        StripTerms terms = stripTerms(rows, target, above);
        const int nx = static_cast<int>(grid.xs.size()), ny = static_cast<int>(grid.ys.size());
        // Two intervals of an axis that leave a smallest box: lo1 <= hi1 <= lo2 <= hi2.
        auto spans = [&](int n, PackedSpan& first, PackedSpan& second) {
            int v[4];
            for (int& x : v) x = uniform(0, n - 1);
            std::sort(v, v + 4);
            first = packSpan(v[0], v[1]);
            second = packSpan(v[2], v[3]);
        };
        // Every layout kind the plan can force: each records the smallest box's counts alike.
        const BinPoints points = groupByBin(image, scoring.bins);
        for (EssLayoutKind kind : {EssLayoutKind::prefixGrids, EssLayoutKind::sampledGrids, EssLayoutKind::mixedGrids,
                                   EssLayoutKind::pointMasks}) {
            const EssLayoutPlan plan = planEssLayout(image, scoring.bins, points, kind);
            if (plan.kind != kind) continue;
            std::visit(
                [&](const auto& counts) {
                    for (int s = 0; s < 5; ++s) {
                        BoxSet set{0, 0, 0, 0, 0};
                        spans(nx, set.x1, set.x2);
                        spans(ny, set.y1, set.y2);
                        const BoxSet pixels = space.pixels(set);
                        const double perBin =
                            scoring.bins.fractionalTargets
                                ? boxSetBound(counts, pixels,
                                              CompressedRule<true, true>{above.data(), terms.smallest.data()})
                                : boxSetBound(counts, pixels,
                                              CompressedRule<false, true>{above.data(), terms.smallest.data()});
                        const double bound = stripBound(strips, terms, set, perBin);
                        ASSERT_LE(bound, perBin);
                        // The priced bound after each number of rounds: never above the bins' bound.
                        double priced[7];
                        for (int rounds = 1; rounds <= 6; ++rounds) {
                            priced[rounds] = pricedStripBound(strips, terms, set, perBin, rounds);
                            ASSERT_LE(priced[rounds], perBin) << "trial " << trial << " rounds " << rounds;
                        }
                        // Over the smallest box alone, with the points outside it: the same counts,
                        // the same bins' bound to the bit, so the same priced bound.
                        const BoxSet smallest{0.0, singleSpan(spanHi(set.x1)), singleSpan(spanLo(set.x2)),
                                              singleSpan(spanHi(set.y1)), singleSpan(spanLo(set.y2))};
                        const std::vector<std::uint32_t> recorded = terms.smallest;
                        std::fill(terms.smallest.begin(), terms.smallest.end(), 7u);
                        const StripGather gather = gatherStrips(strips, terms, set);
                        markOutside(terms, gather, true);
                        const double fromSmallest =
                            scoring.bins.fractionalTargets
                                ? boxSetBound(counts, space.pixels(smallest),
                                              CompressedRule<true, true>{above.data(), terms.smallest.data(),
                                                                         terms.outsideOf.data()})
                                : boxSetBound(counts, space.pixels(smallest),
                                              CompressedRule<false, true>{above.data(), terms.smallest.data(),
                                                                          terms.outsideOf.data()});
                        markOutside(terms, gather, false);
                        ASSERT_EQ(terms.smallest, recorded);
                        ASSERT_EQ(std::bit_cast<std::uint64_t>(fromSmallest), std::bit_cast<std::uint64_t>(perBin));
                        ASSERT_TRUE(std::all_of(terms.outsideOf.begin(), terms.outsideOf.end(),
                                                [](std::uint32_t c) { return c == 0; }));
                        ASSERT_EQ(pricedStripBound(terms, gather, fromSmallest, stripRounds, nullptr),
                                  priced[stripRounds])
                            << "trial " << trial;
                        // Each bin at its place in the order met (many bins), not at its own: the same
                        // bound but for the sums' order.
                        ASSERT_TRUE(gather.direct);
                        const StripGather met = gatherStrips(strips, terms, set, false);
                        const double inOrderMet = pricedStripBound(terms, met, perBin, stripRounds, nullptr);
                        ASSERT_NEAR(inOrderMet, priced[stripRounds], 1e-9 * (1.0 + std::fabs(perBin))) << trial;
                        const double plainMet = pricedStripBound(terms, met, perBin, 0, nullptr);
                        ASSERT_NEAR(plainMet, bound, 1e-9 * (1.0 + std::fabs(perBin))) << trial;
                        // A floor above the bound ends the rounds early, and is raised to S's score.
                        double floor = priced[1] + 1.0;
                        const StripGather again = gatherStrips(strips, terms, set);
                        ASSERT_EQ(pricedStripBound(terms, again, perBin, stripRounds, &floor), priced[1]) << trial;
                        ASSERT_EQ(floor, priced[1] + 1.0);
                        double low = -INFINITY;
                        pricedStripBound(terms, again, perBin, stripRounds, &low);
                        double best = -INFINITY;
                        for (int a = spanLo(set.x1); a <= spanHi(set.x1); ++a)
                            for (int b = spanLo(set.x2); b <= spanHi(set.x2); ++b)
                                for (int d = spanLo(set.y1); d <= spanHi(set.y1); ++d)
                                    for (int e = spanLo(set.y2); e <= spanHi(set.y2); ++e)
                                        best = std::max(best, exactBoxScore(image, scoring, grid.xs[a], grid.ys[d],
                                                                            grid.xs[b], grid.ys[e]));
                        ASSERT_GE(bound, best) << "trial " << trial;
                        ASSERT_GE(plainMet, best) << "trial " << trial;
                        ASSERT_GE(inOrderMet, best) << "trial " << trial;
                        ASSERT_LE(low, exactBoxScore(image, scoring, grid.xs[spanHi(set.x1)], grid.ys[spanHi(set.y1)],
                                                     grid.xs[spanLo(set.x2)], grid.ys[spanLo(set.y2)]));
                        ASSERT_GT(low, -INFINITY);
                        for (int rounds = 1; rounds <= 6; ++rounds)
                            ASSERT_GE(priced[rounds], best) << "trial " << trial << " rounds " << rounds;
                        tighter += bound < perBin ? 1 : 0;
                        pricedTighter += priced[stripRounds] < perBin ? 1 : 0;
                    }
                },
                buildEssLayout(image, scoring, points, plan));
        }
    }
    EXPECT_GT(tighter, 100);
    EXPECT_GT(pricedTighter, 50);
}

// The rule's bands: after its splits, below half the empty box's score or above a tenth of it.
TEST(Cess, StripGateTriesFarBelowAndNearZero) {
    const StripGate gate = stripGate(64000, 200, -1000.0, 900);
    EXPECT_EQ(gate.after, 1280);
    EXPECT_EQ(stripPointsAllowed(gate, 1279, -900.0), -1);
    EXPECT_EQ(stripPointsAllowed(gate, 1280, -900.0), 6400);
    EXPECT_EQ(stripPointsAllowed(gate, 1280, -300.0), -1);
    EXPECT_EQ(stripPointsAllowed(gate, 1280, -50.0), 675);
    EXPECT_EQ(stripPointsAllowed(stripGate(64000, 200, -1000.0, 90000), 1280, -50.0), 6400);
    EXPECT_EQ(stripGate(100, 4, -10.0, 90).after, 1024);
    const StripGate every = everySetAfter(0, 3);
    EXPECT_EQ(stripPointsAllowed(every, 0, -1e300), 48);
    EXPECT_EQ(stripPointsAllowed(every, 0, 0.0), 48);
}

}  // namespace
