// Each search's memory estimate against the bytes its build really allocates at its peak, on random
// images made to take every layout: at least those bytes, at most 1.1 times them plus 1 MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <variant>

#include "compressed/compressed_grid.h"
#include "compressed/strip_prices.h"
#include "memory/counting_allocator.h"
#include "search/algorithms.h"
#include "search/cess.h"
#include "search/ess.h"
#include "spans/best_span.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

// The peak bytes `build` allocates beyond what was live before it.
template <class F>
std::size_t peakOf(const F& build) {
    // The difference counts what `build` frees before it returns, since the peak is read rather
    // than the live bytes. Without the reset, an earlier and larger peak would be charged to this
    // build.
    const std::size_t before = counting::current();
    counting::resetPeak();
    build();
    return counting::peak() - before;
}

// What each search builds before it searches, as the searches build it.
std::size_t builtBytes(Algorithm algorithm, const PointImage& image, const Scoring& scoring, std::size_t& layout,
                       std::string& name) {
    // The build dies with the lambda, so its layout index and name leave through the reference
    // parameters.
    if (algorithm == Algorithm::ess)
        return peakOf([&] {
            const EssCounts counts = buildEssCounts(image, scoring, false);
            layout = counts.layout.index();
            name = essLayoutName(counts.layout);
        });
    if (algorithm == Algorithm::cess)  // with the points kept, as for several boxes, and the strip bound's
        return peakOf([&] {
            const EssCounts counts = buildEssCounts(image, scoring, true);
            // Only the lengths of `above`, `target` and `rows` matter in this branch: no bound is
            // computed, so their zeros and null pointers are never scored.
            const std::vector<int> above(scoring.bins.contributing.size());
            const CompressedGrid grid = buildCompressedGrid(image);
            layout = grid.xs.size();
            name = essLayoutName(counts.layout) + " and a compressed grid";
            // Without the neighbour bound no strip points are built, so the peak is that of the
            // counts and the grid.
            if (!scoring.bins.neighbourBoundHolds) return;
            // Maps a bin to its index among the contributing bins, with -1 for the others.
            std::vector<int> place(static_cast<std::size_t>(image.numBins), -1), target(above.size());
            std::vector<const double*> rows(above.size());
            for (std::size_t k = 0; k < above.size(); ++k)
                place[static_cast<std::size_t>(scoring.bins.contributing[k])] = static_cast<int>(k);
            StripTerms terms = stripTerms(rows, target, above);
            terms.touched.resize(above.size());
            terms.stripTouched.resize(above.size());
            const StripPoints strips = buildStripPoints(image, grid, place);
            // Reserving takes the memory for the largest sizes at once, while the counts, the grid
            // and the strips are all still alive.
            terms.flat.reserve(strips.columns.size());
            terms.lineEnd.reserve(strips.columnStart.size() + strips.rowStart.size());
            name += " and strip points";
        });
    // The arcs search may need either side of the image, so it takes the longer one: for 40 x 60
    // the length is 60, and 40 for the other span searches.
    const int length = algorithm == Algorithm::arcs ? std::max(image.extentX, image.extentY) : image.extentX;
    return peakOf([&] {
        // The strips arrive with one of several cell types, so the generic lambda records the
        // cell's size in bytes as the layout. The scratch is made inside it to be live together
        // with the strips.
        withSpanStrips(image, scoring, length, algorithm == Algorithm::iess, [&](auto& strips) {
            const SpanSearchScratch scratch = spanSearchScratch(length);
            layout = sizeof(strips.counts.outer[0]);
            return scratch.rows.size();
        });
    });
}

// What one of CESS's threads allocates for the strip bound: its copy of the per-bin terms, and its
// scratch once it has bounded a set whose strips hold nearly every point.
std::size_t threadStripBytes(const PointImage& image, const Scoring& scoring) {
    // The grid, the strip points and the source vectors are made before peakOf starts, so they
    // stay out of the result: only the terms and the scratch belong to one thread.
    const CompressedGrid grid = buildCompressedGrid(image);
    std::vector<int> place(static_cast<std::size_t>(image.numBins), -1), target, above;
    std::vector<const double*> rows;
    for (const int b : scoring.bins.contributing) {
        // The size before the push is the bin's index in all three vectors: contributing bins 1
        // and 4 get places 0 and 1.
        place[static_cast<std::size_t>(b)] = static_cast<int>(rows.size());
        rows.push_back(tableRow(scoring.table, b));
        target.push_back(scoring.bins.target[static_cast<std::size_t>(b)]);
        above.push_back(scoring.bins.targetAbove[static_cast<std::size_t>(b)]);
    }
    const StripPoints strips = buildStripPoints(image, grid, place);
    const int nx = static_cast<int>(grid.xs.size()), ny = static_cast<int>(grid.ys.size());
    // Left edges come from the first half of the columns and right edges from the second, likewise
    // for rows: with nx = 9 they are 0..4 and 4..8. With no columns nx - 1 would be -1, so the
    // caller skips images without points.
    const BoxSet set{0.0, packSpan(0, nx / 2), packSpan(nx / 2, nx - 1), packSpan(0, ny / 2), packSpan(ny / 2, ny - 1)};
    return peakOf([&] {
        // The terms are built inside the measurement because each thread holds its own copy, and
        // the call after it makes the scratch grow.
        StripTerms terms = stripTerms(rows, target, above);
        pricedStripBound(strips, terms, set, 0.0, stripRounds);
    });
}

// Builds every algorithm's structures on 240 images from a fixed seed, so a failing trial can be
// repeated by its number. The sets gathered on the way prove at the end that the images did reach
// each layout.
TEST(MemoryEstimate, CoversWhatTheBuildAllocatesAndLittleMore) {
    std::mt19937_64 rng(5);
    std::set<std::size_t> essLayouts, stripCells;
    for (int trial = 0; trial < 240; ++trial) {
        const PointImage image = largeLayoutImage(rng, trial);
        std::vector<double> targets(static_cast<std::size_t>(image.numBins));
        for (double& t : targets) t = static_cast<double>(rng() % 4);
        const NumericTable hist = histOf(targets);
        const Scoring scoring = scoringFor(image, hist, chiSquaredSimilarity);
        for (const AlgorithmInfo& info : algorithms()) {
            std::size_t layout = 0;
            // Stays as it is for the span searches, which set no name of their own.
            std::string name = "strips";
            const std::size_t built = builtBytes(info.algorithm, image, scoring, layout, name);
            const std::size_t estimate = info.bytes(image, scoring.bins);
            // For CESS the layout is the grid's column count, which would spoil both sets.
            if (info.algorithm != Algorithm::cess)
                (info.algorithm == Algorithm::ess ? essLayouts : stripCells).insert(layout);
            const std::string what = std::string(info.name) + " trial " + std::to_string(trial) + " (" +
                                     std::to_string(image.extentX) + " x " + std::to_string(image.extentY) + ", " +
                                     std::to_string(image.points.size()) + " points, " + name + ")";
            EXPECT_GE(estimate, built) << what;
            // A build of 10,000,000 bytes may be estimated at up to 12,048,576. The fixed 1 MiB
            // keeps small builds from failing on a few constant bytes.
            EXPECT_LE(estimate, built + built / 10 + (1u << 20)) << what;
        }
        if (scoring.bins.neighbourBoundHolds && !image.points.empty()) {  // each thread beyond the first
            const std::size_t scratch = threadStripBytes(image, scoring);
            // Asks for two threads and takes both threads' fixed part off again, which leaves the
            // terms and scratch of the one extra thread.
            const std::uint64_t counted = cessThreadBytes(image, scoring.bins, 2) - 2 * threadStackAndRoundBytes;
            EXPECT_GE(counted, scratch) << trial;
            EXPECT_LE(counted, scratch + scratch / 10 + (1u << 20)) << trial;
        }
        // The table's size is known exactly from the bins, so this estimate gets no margin. The
        // table is freed within the lambda, but the peak still holds it.
        const std::size_t tableBuilt =
            peakOf([&] { buildScoreTable(chiSquaredSimilarity, hist.values.data(), scoring.bins); });
        EXPECT_EQ(scoreTableBytes(scoring.bins), tableBuilt) << trial;
    }
    // Fails when some alternative of the variant was never built, and then lists the indices that
    // were.
    EXPECT_EQ(essLayouts.size(), std::variant_size_v<EssLayout>) << [&] {
        std::string seen;
        for (std::size_t i : essLayouts) seen += std::to_string(i) + " ";
        return seen;
    }();
    // Span strips must have been seen with both 2-byte and 4-byte cells.
    EXPECT_EQ(stripCells, (std::set<std::size_t>{2, 4}));
}

}  // namespace
