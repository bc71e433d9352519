// The overlap limit of -o: later boxes are the best of the boxes whose IoU with every earlier box
// is at most F, exactly, for ESS, I-ESS and Exhaustive; ARCS stays a local search over allowed spans.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "search/algorithms.h"
#include "search/allowed_box.h"
#include "search/overlap_limit.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

std::vector<ResultLine> seriesOf(const AlgorithmInfo& info, const PointImage& image, const Scoring& scoring, int boxes,
                                 OverlapFraction f) {
    std::vector<ResultLine> lines;
    info.series(image, scoring, SeriesOptions{boxes, {}, f}, [&](const ResultLine& line) { lines.push_back(line); });
    return lines;
}

// The best exact score over the boxes the limit allows (NaN scores aside), of all boxes or of those
// with edges at point coordinates (pointEdges, as CESS searches them); NaN when there is none.
double bestAllowedScore(const PointImage& image, const Scoring& scoring, const OverlapLimit& limit,
                        bool pointEdges = false) {
    std::vector<char> atX(static_cast<std::size_t>(image.extentX), !pointEdges);
    std::vector<char> atY(static_cast<std::size_t>(image.extentY), !pointEdges);
    for (const FeaturePoint& p : image.points)
        atX[static_cast<std::size_t>(p.x)] = atY[static_cast<std::size_t>(p.y)] = 1;
    double best = NAN;
    for (int y1 = 0; y1 < image.extentY; ++y1)
        for (int y2 = y1; y2 < image.extentY; ++y2)
            for (int x1 = 0; x1 < image.extentX; ++x1)
                for (int x2 = x1; x2 < image.extentX; ++x2) {
                    if (!atX[static_cast<std::size_t>(x1)] || !atX[static_cast<std::size_t>(x2)] ||
                        !atY[static_cast<std::size_t>(y1)] || !atY[static_cast<std::size_t>(y2)])
                        continue;
                    if (!allowed(limit, {x1, y1, x2, y2})) continue;
                    const double s = exactBoxScore(image, scoring, x1, y1, x2, y2);
                    if (!std::isnan(s) && (std::isnan(best) || s > best)) best = s;
                }
    return best;
}

bool anyAllowedBox(const OverlapLimit& limit, int width, int height) {
    for (int y1 = 0; y1 < height; ++y1)
        for (int y2 = y1; y2 < height; ++y2)
            for (int x1 = 0; x1 < width; ++x1)
                for (int x2 = x1; x2 < width; ++x2)
                    if (allowed(limit, {x1, y1, x2, y2})) return true;
    return false;
}

// Whether a box of the full height or of the full width is allowed: where neither is, ARCS's runs
// find nothing from their usual starts.
bool fullStripAllows(const OverlapLimit& limit, int width, int height) {
    for (int a = 0; a < width; ++a)
        for (int b = a; b < width; ++b)
            if (allowed(limit, {a, 0, b, height - 1})) return true;
    for (int a = 0; a < height; ++a)
        for (int b = a; b < height; ++b)
            if (allowed(limit, {0, a, width - 1, b})) return true;
    return false;
}

// someAllowedBox finds an allowed box exactly when there is one, against every box of small images:
// earlier boxes at random, and boxes tiling the image, where no pixel but some larger box is allowed.
TEST(OverlapLimit, SomeAllowedBoxWhenThereIsOne) {
    std::mt19937_64 rng(21);
    const OverlapFraction fractions[] = {{0, 1}, {1, 10}, {3, 10}, {1, 2}, {2, 3}};
    int found = 0, none = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const int width = 1 + static_cast<int>(rng() % 7), height = 1 + static_cast<int>(rng() % 7);
        OverlapLimit limit{fractions[trial % 5], {}};
        const int boxes = static_cast<int>(rng() % 7);
        for (int k = 0; k < boxes; ++k) {
            int xs[2] = {static_cast<int>(rng() % width), static_cast<int>(rng() % width)};
            int ys[2] = {static_cast<int>(rng() % height), static_cast<int>(rng() % height)};
            limit.earlier.push_back(
                {std::min(xs[0], xs[1]), std::min(ys[0], ys[1]), std::max(xs[0], xs[1]), std::max(ys[0], ys[1])});
        }
        if (trial % 6 == 5) {  // pixels, each blocked by itself
            limit.earlier.clear();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) limit.earlier.push_back({x, y, x, y});
        }
        const std::optional<ImageBox> box = someAllowedBox(limit, width, height);
        ASSERT_EQ(box.has_value(), anyAllowedBox(limit, width, height)) << "trial " << trial;
        if (!box) {
            ++none;
            continue;
        }
        ++found;
        EXPECT_TRUE(allowed(limit, *box)) << "trial " << trial;
        EXPECT_TRUE(0 <= box->x1 && box->x1 <= box->x2 && box->x2 < width && 0 <= box->y1 && box->y1 <= box->y2 &&
                    box->y2 < height)
            << "trial " << trial;
    }
    EXPECT_GT(found, 100);
    EXPECT_GT(none, 50);
    // The largest image, with a single pixel that no earlier box covers, and without it.
    OverlapLimit big{{0, 1}, {{0, 0, 65535, 65534}, {0, 65535, 65534, 65535}, {7, 9, 65535, 65534}}};
    const std::optional<ImageBox> corner = someAllowedBox(big, 65536, 65536);
    ASSERT_TRUE(corner.has_value());
    EXPECT_TRUE(corner->x1 == 65535 && corner->y1 == 65535 && corner->x2 == 65535 && corner->y2 == 65535);
    big.earlier.push_back({65535, 65535, 65535, 65535});
    EXPECT_FALSE(someAllowedBox(big, 65536, 65536).has_value());
    // With F > 0 and no allowed pixel, a box larger than the blocking ones: two pixels at F = 1/2.
    const OverlapLimit pixels{{1, 2}, {{0, 0, 0, 0}, {1, 0, 1, 0}}};
    const std::optional<ImageBox> pair = someAllowedBox(pixels, 2, 1);
    ASSERT_TRUE(pair.has_value());
    EXPECT_TRUE(pair->x1 == 0 && pair->x2 == 1);
}

TEST(OverlapLimit, IouIsExactInIntegers) {
    OverlapLimit limit{{1, 3}, {{0, 0, 1, 1}}};  // F = 1/3; the earlier box has 4 pixels
    EXPECT_TRUE(allowed(limit, {1, 0, 2, 1}));   // 2 pixels in common of 6: exactly 1/3
    EXPECT_FALSE(allowed(limit, {0, 0, 1, 2}));  // 4 of 6
    EXPECT_FALSE(allowed(limit, {1, 0, 1, 1}));  // 2 of 4
    EXPECT_TRUE(allowed(limit, {1, 1, 2, 1}));   // 1 of 5
    // A set whose smallest box is the earlier box: its largest box [0, 4]^2 has IoU 4/25.
    const BoxSet around{0, packSpan(0, 0), packSpan(1, 4), packSpan(0, 0), packSpan(1, 4)};
    EXPECT_FALSE(allDisallowed(limit, around));
    limit.fraction = {0, 1};  // F = 0: no pixel in common
    EXPECT_FALSE(allowed(limit, {1, 1, 5, 5}));
    EXPECT_TRUE(allowed(limit, {2, 0, 5, 5}));
    EXPECT_TRUE(allDisallowed(limit, around));
    // A set with no smallest box may hold boxes beside the earlier one.
    const BoxSet loose{0, packSpan(0, 5), packSpan(0, 5), packSpan(0, 5), packSpan(0, 5)};
    EXPECT_FALSE(allDisallowed(limit, loose));
    // Along one axis: with the fixed range beside the earlier box every span is allowed.
    EXPECT_TRUE(spanLimitFor(limit, true, 4, 6).earlier.empty());
    const SpanLimit across = spanLimitFor(limit, true, 0, 3);
    EXPECT_FALSE(allowed(across, 0, 0));
    EXPECT_TRUE(allowed(across, 2, 7));
    EXPECT_TRUE(allDisallowed(across, 0, 1, 1, 6));
    EXPECT_FALSE(allDisallowed(across, 0, 3, 0, 6));
}

// Every later box scores the best over the allowed boxes of what the earlier boxes leave, and is
// itself allowed; with F = 0 no two boxes share a pixel; with a large F later boxes may nest.
TEST(OverlapLimit, LaterBoxesAreTheBestAllowedBoxes) {
    std::mt19937_64 rng(16);
    const OverlapFraction fractions[] = {{0, 1}, {3, 10}, {1, 2}, {999999, 1000000}};
    int arcsFromAnAllowedBox = 0;  // ARCS boxes found where neither full strip allows a box
    for (int trial = 0; trial < 240; ++trial) {
        const int bins = 1 + trial % 3;
        const PointImage image = randomImage(rng, 3 + trial % 11, 40, bins);
        // Fractional targets in a fifth of the trials: there Exhaustive alone is exact (its span
        // searches are, and its allowed-span search bounds with the entries next to the target).
        std::vector<double> targets = randomTargets(rng, bins, 4);
        const bool whole = trial % 5 != 2;
        if (!whole)
            for (double& t : targets) t += 0.25 * static_cast<double>(rng() % 4);
        const NumericTable hist = histOf(targets);
        const KernelFn kernel = trial % 4 == 1 ? weightedChiSquaredSimilarity : chiSquaredSimilarity;
        const OverlapFraction f = fractions[trial % 4];
        for (const AlgorithmInfo& info : algorithms()) {
            const std::vector<ResultLine> lines = seriesOf(info, image, scoringFor(image, hist, kernel), 4, f);
            OverlapLimit limit{f, {}};
            PointImage reduced = image;
            bool endedOnEmpty = false;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                const std::string what =
                    std::string(info.name) + " trial " + std::to_string(trial) + " box " + std::to_string(k + 1);
                const Scoring fresh = scoringFor(reduced, hist, kernel);
                const ImageBox box{lines[k].x1, lines[k].y1, lines[k].x2, lines[k].y2};
                EXPECT_TRUE(allowed(limit, box)) << what;
                const double exact = exactBoxScore(reduced, fresh, box.x1, box.y1, box.x2, box.y2);
                if (!std::isfinite(exact)) {
                    // The weighted kernel with a zero target: scores of NaN and minus infinity.
                } else if (info.algorithm == Algorithm::cess) {
                    // The best allowed box with edges at point coordinates, or an empty pixel scoring more.
                    EXPECT_EQ(lines[k].score, exact) << what;
                    const double best = bestAllowedScore(reduced, fresh, limit, true);
                    if (std::isnan(best) || lines[k].score != best) {
                        EXPECT_TRUE(std::isnan(best) || lines[k].score > best) << what;
                        EXPECT_TRUE(box.x1 == box.x2 && box.y1 == box.y2) << what;
                    }
                } else if (info.algorithm == Algorithm::arcs || (!whole && info.algorithm != Algorithm::exhaustive)) {
                    EXPECT_NEAR(exact, lines[k].score, 1e-9) << what;
                } else {
                    EXPECT_EQ(lines[k].score, exact) << what;
                    EXPECT_EQ(lines[k].score, bestAllowedScore(reduced, fresh, limit)) << what;
                }
                if (info.algorithm == Algorithm::arcs && !fullStripAllows(limit, image.extentX, image.extentY))
                    ++arcsFromAnAllowedBox;
                limit.earlier.push_back(box);
                if (!removePointsInside(reduced, box)) {
                    EXPECT_EQ(k + 1, lines.size()) << what;
                    endedOnEmpty = true;
                    break;
                }
            }
            // Fewer lines than asked, not after an empty box: no allowed box was left (ARCS, a local
            // search, starts from an allowed box where its full strips allow none).
            if (lines.size() < 4 && !endedOnEmpty && info.algorithm == Algorithm::arcs) {
                EXPECT_FALSE(anyAllowedBox(limit, image.extentX, image.extentY)) << "ARCS trial " << trial;
            }
            if (lines.size() < 4 && !endedOnEmpty && info.algorithm != Algorithm::arcs && whole) {
                const bool cess = info.algorithm == Algorithm::cess;
                EXPECT_TRUE(std::isnan(bestAllowedScore(reduced, scoringFor(reduced, hist, kernel), limit, cess)))
                    << info.name << " trial " << trial;
            }
        }
    }
    EXPECT_GT(arcsFromAnAllowedBox, 0);
}

}  // namespace
