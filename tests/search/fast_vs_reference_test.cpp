// Every search against the plain layout in reference/ on random inputs: every field but
// time and memory must be the same, the score to the bit (NaN included).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <variant>

#include "reference/plain_search.h"
#include "search/algorithms.h"
#include "search/ess.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

struct Inputs {
    PointImage image;
    NumericTable classHist;
    KernelFn kernel;
};

// Targets mix whole numbers, fractions, zeros, negatives and infinities; some bins get no point.
Inputs randomInputs(std::mt19937_64& rng, int trial, int maxExtent, int maxPoints) {
    auto uniform = [&](int lo, int hi) { return uniformInt(rng, lo, hi); };
    Inputs in;
    const int bins = uniform(1, 12);
    const int usedBins = uniform(1, bins);
    const int points = trial % 11 == 0 ? 0 : uniform(0, maxPoints);
    in.image = randomImage(rng, maxExtent, points, usedBins);
    in.image.numBins = bins;
    // Spread the used bins over all bins so empty ones fall between them.
    for (FeaturePoint& p : in.image.points) p.bin = static_cast<int>(p.bin) * bins / usedBins;
    in.classHist.values.resize(static_cast<std::size_t>(bins));
    for (double& t : in.classHist.values) {
        switch (uniform(0, 9)) {
            case 0: t = 0.0; break;
            case 1: t = uniform(0, 40) / 8.0; break;
            case 2: t = -uniform(0, 30) / 7.0; break;
            case 3: t = trial % 13 == 0 ? (uniform(0, 1) ? INFINITY : -INFINITY) : 1.0; break;
            case 4: t = uniform(0, 200); break;
            default: t = uniform(0, 6); break;
        }
    }
    in.classHist.rows = bins;
    in.classHist.columns = 1;
    in.classHist.status = ReadStatus::ok;
    in.kernel = trial % 3 == 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity;
    return in;
}

ResultLine runFast(int algorithm, const Inputs& in) {
    return bestBox(*findAlgorithm(algorithm), in.image, scoringFor(in.image, in.classHist, in.kernel));
}

ResultLine runPlain(int algorithm, const Inputs& in) {
    reference::Scoring scoring;
    reference::prepareScoring(scoring, in.kernel, in.image, in.classHist);
    return reference::searchPlain(algorithm, in.image, scoring);
}

// One search on random inputs: many small images, then fewer larger ones (Exhaustive's are fewer and
// smaller, since it scores every pair of rows).
struct RandomRuns {
    const char* name;
    int algorithm;
    unsigned seed;
    int trials, maxExtent, maxPoints;
};

const RandomRuns randomRuns[] = {
    {"EssSmall", 0, 101, 600, 9, 40},        {"EssLarge", 0, 102, 150, 60, 400},
    {"ArcsSmall", 1, 201, 600, 9, 40},       {"ArcsLarge", 1, 202, 100, 60, 400},
    {"ExhaustiveSmall", 2, 301, 400, 9, 40}, {"ExhaustiveLarge", 2, 302, 40, 30, 300},
    {"IessSmall", 3, 401, 600, 9, 40},       {"IessLarge", 3, 402, 100, 60, 400},
};

void PrintTo(const RandomRuns& runs, std::ostream* out) { *out << runs.name; }

class FastVsReferenceOnRandomInputs : public ::testing::TestWithParam<RandomRuns> {};

TEST_P(FastVsReferenceOnRandomInputs, SameLine) {
    const RandomRuns& runs = GetParam();
    std::mt19937_64 rng(runs.seed);
    for (int trial = 0; trial < runs.trials; ++trial) {
        const Inputs in = randomInputs(rng, trial, runs.maxExtent, runs.maxPoints);
        expectSameLine(runFast(runs.algorithm, in), runPlain(runs.algorithm, in),
                       std::string(runs.name) + " trial " + std::to_string(trial));
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Searches, FastVsReferenceOnRandomInputs, ::testing::ValuesIn(randomRuns),
                         [](const ::testing::TestParamInfo<RandomRuns>& info) { return std::string(info.param.name); });

// A bin beyond the plain table's 5000 rows and a target far above every count.
TEST(FastVsReference, LongRowsAndLargeTargets) {
    std::mt19937_64 rng(7);
    Inputs in;
    std::vector<FeaturePoint> points;
    for (int i = 0; i < 5200; ++i) points.push_back({static_cast<int>(rng() % 6), static_cast<int>(rng() % 5), 1});
    for (int i = 0; i < 30; ++i) points.push_back({static_cast<int>(rng() % 6), static_cast<int>(rng() % 5), 2});
    in.image = makeImage(6, 5, 4, points);
    in.classHist.values = {3, 4000, 1e9, 2.5};
    in.classHist.rows = 4;
    in.classHist.columns = 1;
    in.classHist.status = ReadStatus::ok;
    for (KernelFn kernel : {chiSquaredSimilarity, weightedChiSquaredSimilarity}) {
        in.kernel = kernel;
        for (int algorithm = 0; algorithm < 4; ++algorithm)
            expectSameLine(runFast(algorithm, in), runPlain(algorithm, in), "algorithm " + std::to_string(algorithm));
    }
}

// A bin with 65535 points keeps the strips' and ESS grids' 16-bit counts, one with 65536 takes the
// 32-bit ones.
TEST(FastVsReference, CountsAtTheNarrowStripLimit) {
    for (int many : {65535, 65536}) {
        std::mt19937_64 rng(static_cast<unsigned>(many));
        Inputs in;
        std::vector<FeaturePoint> points;
        for (int i = 0; i < many; ++i) points.push_back({static_cast<int>(rng() % 7), static_cast<int>(rng() % 6), 1});
        for (int i = 0; i < 40; ++i)
            points.push_back({static_cast<int>(rng() % 7), static_cast<int>(rng() % 6), 2 + i % 2});
        in.image = makeImage(7, 6, 4, points);
        in.classHist.values = {30000, 3, 0, 1.5};
        in.classHist.rows = 4;
        in.classHist.columns = 1;
        in.classHist.status = ReadStatus::ok;
        for (KernelFn kernel : {chiSquaredSimilarity, weightedChiSquaredSimilarity}) {
            in.kernel = kernel;
            for (int algorithm = 0; algorithm < 4; ++algorithm)
                expectSameLine(runFast(algorithm, in), runPlain(algorithm, in),
                               "algorithm " + std::to_string(algorithm) + " with " + std::to_string(many));
        }
    }
}

// Span counts read four bins per 64-bit word: two neighbouring bins with 65535 points each fill
// adjacent 16-bit lanes, and a ninth bin takes the per-bin remainder.
TEST(FastVsReference, FullLanesOfFourBinWords) {
    std::mt19937_64 rng(11);
    Inputs in;
    std::vector<FeaturePoint> points;
    for (int bin : {1, 2})
        for (int i = 0; i < 65535; ++i)
            points.push_back({static_cast<int>(rng() % 7), static_cast<int>(rng() % 6), bin});
    for (int i = 0; i < 200; ++i)
        points.push_back({static_cast<int>(rng() % 7), static_cast<int>(rng() % 6), static_cast<int>(rng() % 9)});
    in.image = makeImage(7, 6, 9, points);
    in.classHist.values = {2, 30000, 65535, 0, 1.5, 3, 1, 4, 2};
    in.classHist.rows = 9;
    in.classHist.columns = 1;
    in.classHist.status = ReadStatus::ok;
    for (KernelFn kernel : {chiSquaredSimilarity, weightedChiSquaredSimilarity}) {
        in.kernel = kernel;
        for (int algorithm = 1; algorithm < 4; ++algorithm)
            expectSameLine(runFast(algorithm, in), runPlain(algorithm, in), "algorithm " + std::to_string(algorithm));
    }
}

// ESS over a layout of a forced kind: the line the search prints, but for time and memory.
ResultLine essOverKind(const Inputs& in, EssLayoutKind kind, bool processorInstructions, std::string& name) {
    const Scoring scoring = scoringFor(in.image, in.classHist, in.kernel);
    const BinPoints points = groupByBin(in.image, scoring.bins);
    const EssLayoutPlan plan = planEssLayout(in.image, scoring.bins, points, kind);
    EssLayout layout = buildEssLayout(in.image, scoring, points, plan);
    if (!processorInstructions) withoutProcessorInstructions(layout);
    name = essLayoutName(layout);
    return std::visit(
        [&](const auto& counts) {
            std::int64_t iterations = 0;
            const BoxSet best =
                essBestFirst(
                    in.image, [&](const BoxSet& set) { return boxSetBound(counts, set); },
                    [&](BoxSet& lower, BoxSet& upper) { boxSetBounds(counts, lower, upper); }, iterations)
                    .value();
            return ResultLine{best.bound, spanLo(best.x1), spanLo(best.y1), spanHi(best.x2), spanHi(best.y2), 0,
                              0,          iterations};
        },
        layout);
}

// Images whose bins take every size class (sizeClassImage), with targets of a thin box's counts (one
// column or row), of the full image's, or random.
Inputs layoutInputs(std::mt19937_64& rng, int trial) {
    auto uniform = [&](int lo, int hi) { return uniformInt(rng, lo, hi); };
    Inputs in;
    in.image = sizeClassImage(rng, trial);
    const int extentX = in.image.extentX, extentY = in.image.extentY, bins = in.image.numBins;
    const std::vector<FeaturePoint>& points = in.image.points;
    std::vector<double> counts(static_cast<std::size_t>(bins), 0.0);
    const int shape = trial % 4;  // 0: a thin box, 1: the full image, else random targets
    const int x1 = uniform(0, extentX - 1), y1 = uniform(0, extentY - 1);
    const int x2 = shape == 0 && trial % 8 == 0 ? x1 : uniform(x1, extentX - 1);
    const int y2 = shape == 0 && trial % 8 == 4 ? y1 : uniform(y1, extentY - 1);
    for (const FeaturePoint& p : points)
        if (shape == 1 || (p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2))
            counts[static_cast<std::size_t>(p.bin)] += 1.0;
    if (shape >= 2)
        for (double& t : counts) t = uniform(0, 3) == 0 ? 0.0 : uniform(0, 600) / 2.0;
    in.classHist = histOf(counts);
    in.kernel = trial % 3 == 2 ? weightedChiSquaredSimilarity : chiSquaredSimilarity;
    return in;
}

// ESS over every layout kind against the plain layout: the same score to the bit, box and
// iterations, with and without the processor's instructions; and the plan's own choice.
TEST(FastVsReference, EssOverEveryLayout) {
    std::mt19937_64 rng(103);
    std::set<std::string> names;
    for (int trial = 0; trial < 120; ++trial) {
        const Inputs in = layoutInputs(rng, trial);
        const ResultLine plain = runPlain(0, in);
        expectSameLine(runFast(0, in), plain, "planned layout, trial " + std::to_string(trial));
        for (EssLayoutKind kind : {EssLayoutKind::prefixGrids, EssLayoutKind::sampledGrids, EssLayoutKind::mixedGrids,
                                   EssLayoutKind::pointMasks}) {
            std::string name;
            const ResultLine fast = essOverKind(in, kind, trial % 2 == 0, name);
            names.insert(name.substr(0, name.find(' ')));
            expectSameLine(fast, plain, name + ", trial " + std::to_string(trial));
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(names, (std::set<std::string>{"point", "prefix", "sampled", "mixed"}));
}

// A bin of more than 65535 points: 32-bit positions in the sampled grids, alone and mixed.
TEST(FastVsReference, EssOverWideSampledPositions) {
    std::mt19937_64 rng(107);
    Inputs in;
    std::vector<FeaturePoint> points;
    for (int i = 0; i < 66000; ++i) points.push_back({static_cast<int>(rng() % 30), static_cast<int>(rng() % 20), 0});
    for (int i = 0; i < 500; ++i)
        points.push_back({static_cast<int>(rng() % 30), static_cast<int>(rng() % 20), 1 + i % 2});
    in.image = makeImage(30, 20, 3, points);
    in.classHist = histOf({20000, 40, 3});
    for (KernelFn kernel : {chiSquaredSimilarity, weightedChiSquaredSimilarity}) {
        in.kernel = kernel;
        const ResultLine plain = runPlain(0, in);
        for (bool instructions : {true, false}) {
            std::string name;
            expectSameLine(essOverKind(in, EssLayoutKind::sampledGrids, instructions, name), plain, "sampled");
            EXPECT_EQ(name, "sampled grids 32");
        }
    }
}

}  // namespace
