/*
 * Finds up to a requested number of high-scoring boxes by best-first search over sets of boxes,
 * bounding each set from per-bin point counts held in one of several layouts. Points are grouped
 * by bin, a layout is planned from the groups and then built, and each search reads that layout.
 * Between searches the found box's points leave it, either in place or by a rebuild, so the counts
 * always match the reduced image. A plan made beforehand carries the groups and layout choice into
 * the build, which can use them once.
 */
#include "search/ess.h"

#include <algorithm>
#include <any>
#include <utility>
#include <variant>
#include <vector>

namespace quadseek {

EssCounts buildEssCounts(const PointImage& image, const Scoring& scoring, bool keepPoints) {
    checkStopNow(scoring.stop);
    BinPoints points = groupByBin(image, scoring.bins);
    checkStopNow(scoring.stop);
    const EssLayoutPlan plan = planEssLayout(image, scoring.bins, points);
    return buildEssCounts(image, scoring, keepPoints, std::move(points), plan);
}

// The plan must come from these same points. They move into the result first, since the layout is
// built from them there.
EssCounts buildEssCounts(const PointImage& image, const Scoring& scoring, bool keepPoints, BinPoints points,
                         const EssLayoutPlan& plan) {
    EssCounts counts;
    counts.points = std::move(points);
    checkStopNow(scoring.stop);
    counts.planBytes = plan.bytes;
    counts.layout = buildEssLayout(image, scoring, counts.points, plan);
    // One flag per point, in the order of points.xs; later removals rely on the two staying
    // parallel.
    if (!keepPoints) counts.points = BinPoints{};  // needed only while the layout is built
    else counts.alive.assign(counts.points.xs.size(), 1);
    return counts;
}

void takeOutBox(EssCounts& counts, const PointImage& reduced, const Scoring& scoring, const ImageBox& box) {
    BinPoints left = pointsOutside(counts.points, counts.alive, box);
    const EssLayoutPlan plan = planEssLayout(reduced, scoring.bins, left);
    // In whole numbers: with 1000 bytes planned, 750 rebuilds (3000 <= 3000) and 751 does not.
    // planBytes stays that of the last build, so small reductions add up over several boxes until
    // one crosses the line.
    if (plan.bytes * 4 <= counts.planBytes * 3) {
        counts.layout = EssLayout{};  // the old layout goes before the new one is built
        counts.points = BinPoints{};
        counts.planBytes = plan.bytes;
        counts.layout = buildEssLayout(reduced, scoring, left, plan);
        // Moved only now, because the build above still reads them.
        counts.points = std::move(left);
        counts.alive.assign(counts.points.xs.size(), 1);
        return;
    }
    // The layout is edited in place and the grouped points keep their full length, with alive
    // telling which still count.
    std::visit([&](auto& layout) { removePoints(layout, counts.points, counts.alive, box); }, counts.layout);
}

namespace {

template <class Layout>
std::optional<Found> essOver(const Layout& counts, const PointImage& image, double stopBelow,
                             const OverlapLimit* overlap, PruningQueue<BoxSet>& queue, SearchThreads& threads,
                             const Scoring& scoring, const QueueTuning& tuning) {
    std::int64_t iterations = 0;
    EssLimits limits{stopBelow, std::numeric_limits<std::int64_t>::max(), overlap, scoring.stop, &threads};
    limits.prune = scoring.bins.clampBoundHolds && !tuning.plain;
    const std::optional<BoxSet> best = bestFirst(
        PixelSpace{image}, [&](const BoxSet& set) { return boxSetBound(counts, set); },
        [&](BoxSet& lower, BoxSet& upper) { boxSetBounds(counts, lower, upper); }, iterations, limits, queue);
    // Taken before the early return, so that a search that finds no box counts towards the series'
    // peak too.
    if (tuning.peakBytes) *tuning.peakBytes = std::max(*tuning.peakBytes, queue.peakBytes());
    if (!best) return std::nullopt;
    return Found{best->bound, boxOf(*best), iterations};
}

// What essPlan works out.
struct EssPlan {
    BinPoints points;
    EssLayoutPlan layout;
};

}  // namespace

EssCounts buildEssCounts(const PointImage& image, const Scoring& scoring, bool keepPoints, SearchPlan& plan) {
    EssPlan* made = std::any_cast<EssPlan>(&plan.work);
    EssCounts built = made ? buildEssCounts(image, scoring, keepPoints, std::move(made->points), made->layout)
                           : buildEssCounts(image, scoring, keepPoints);
    // Emptied so that a second call groups the points anew instead of building from moved-out
    // ones.
    plan.work.reset();
    return built;
}

SearchPlan essPlan(const PointImage& image, const BinFacts& facts) {
    EssPlan made{groupByBin(image, facts), {}};
    made.layout = planEssLayout(image, facts, made.points);
    const std::uint64_t bytes = made.layout.bytes;
    return {bytes, std::move(made)};
}

void essPlannedSeries(SearchPlan& plan, const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                      const LineSink& emit) {
    const SeriesStart start;  // the build is timed
    // Later boxes take their points out of the layout, which needs the grouped points.
    EssCounts built = buildEssCounts(image, scoring, options.maxBoxes > 1, plan);
    // The queue and threads outlive each search, so one series reuses them for every box.
    PruningQueue<BoxSet> queue;
    queue.setPackAt(options.queue.packAt);
    SearchThreads threads{options.threads, options.threadsAtOnce};
    threads.diveAtOnce = options.threadsDive;
    boxSeries(
        [&](const PointImage& reduced, double below, const OverlapLimit* overlap) {
            // Visited anew for each search: a rebuild may have put another layout type in the
            // variant.
            return std::visit(
                [&](const auto& counts) {
                    return essOver(counts, reduced, below, overlap, queue, threads, scoring, options.queue);
                },
                built.layout);
        },
        [&](const PointImage& reduced, const ImageBox& box) { takeOutBox(built, reduced, scoring, box); }, image,
        scoring.bins.clampBoundHolds, options, start, emit);
}

void essSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit) {
    // An empty plan makes the build do its own grouping and planning.
    SearchPlan none;
    essPlannedSeries(none, image, scoring, options, emit);
}

std::uint64_t essBytes(const PointImage& image, const BinFacts& facts) { return essLayoutBytes(image, facts); }

std::uint64_t essThreadBytes(const PointImage&, const BinFacts&, int threads) {
    if (threads <= 1) return 0;
    // Beside each thread's stack and share of a hand-out, a dive's table and the threads' queues
    // (a queue's room, and its first sets while they move in).
    const auto others = static_cast<std::uint64_t>(threads - 1);
    // For 4 threads the table needs 3 * 16,384 = 49,152 places, rounded up to 65,536 of 64 bytes
    // (4 MiB), and the queues 3 * 98,304 sets.
    return static_cast<std::uint64_t>(threads) * threadStackAndRoundBytes + diveCells(threads) * diveCellBytes +
           others * (diveQueueMost + diveQueueMost / 2) * sizeof(BoxSet);
}

}  // namespace quadseek
