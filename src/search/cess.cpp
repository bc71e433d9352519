#include "search/cess.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include "report/clock.h"
#include "report/peak_memory.h"
#include "search/ess.h"

BoxSet CompressedSpace::initial() const {
    BoxSet all{};
    all.x1 = all.x2 = packSpan(0, static_cast<int>(grid.xs.size()) - 1);
    all.y1 = all.y2 = packSpan(0, static_cast<int>(grid.ys.size()) - 1);
    return all;
}

BoxCorner CompressedSpace::splitChoice(const BoxSet& s) const {
    const int xa = spanLo(s.x1), xb = spanHi(s.x2), ya = spanLo(s.y1), yb = spanHi(s.y2);
    struct Candidate {
        BoxCorner corner;
        int width;
        std::uint32_t points;
    };
    const Candidate candidates[4] = {
        {BoxCorner::xStart, spanWidth(s.x1), pointsIn(grid, spanLo(s.x1), spanHi(s.x1) - 1, ya, yb)},
        {BoxCorner::xEnd, spanWidth(s.x2), pointsIn(grid, spanLo(s.x2) + 1, spanHi(s.x2), ya, yb)},
        {BoxCorner::yStart, spanWidth(s.y1), pointsIn(grid, xa, xb, spanLo(s.y1), spanHi(s.y1) - 1)},
        {BoxCorner::yEnd, spanWidth(s.y2), pointsIn(grid, xa, xb, spanLo(s.y2) + 1, spanHi(s.y2))},
    };
    const Candidate* best = nullptr;
    for (const Candidate& c : candidates) {
        if (c.width == 0) continue;
        if (!best || c.points > best->points || (c.points == best->points && c.width > best->width)) best = &c;
    }
    return best ? best->corner : BoxCorner::xStart;
}

BoxSet CompressedSpace::pixels(const BoxSet& set) const {
    auto map = [](const std::vector<int>& values, PackedSpan span) {
        return packSpan(values[static_cast<std::size_t>(spanLo(span))], values[static_cast<std::size_t>(spanHi(span))]);
    };
    return BoxSet{set.bound, map(grid.xs, set.x1), map(grid.xs, set.x2), map(grid.ys, set.y1), map(grid.ys, set.y2)};
}

namespace {

// The first pixel, row by row, that holds no point and that the overlap limit allows as a 1 x 1 box.
std::optional<ImageBox> firstEmptyPixel(const PointImage& image, const OverlapLimit* overlap) {
    std::vector<std::pair<int, int>> taken;  // (y, x) of the points
    taken.reserve(image.points.size());
    for (const FeaturePoint& p : image.points) taken.push_back({p.y, p.x});
    std::sort(taken.begin(), taken.end());
    std::size_t next = 0;
    for (int y = 0; y < image.extentY; ++y) {
        // Columns this row cannot use: its points, and earlier boxes too small to hold one pixel.
        std::vector<std::pair<int, int>> blocked;
        for (; next < taken.size() && taken[next].first == y; ++next) blocked.push_back({taken[next].second, taken[next].second});
        if (overlap)
            for (const ImageBox& e : overlap->earlier)
                if (e.y1 <= y && y <= e.y2 && overlapsTooMuch(overlap->fraction, 1, areaOf(e))) blocked.push_back({e.x1, e.x2});
        std::sort(blocked.begin(), blocked.end());
        int x = 0;
        for (const auto& [lo, hi] : blocked) {
            if (lo > x) break;
            x = std::max(x, hi + 1);
        }
        if (x < image.extentX) return ImageBox{x, y, x, y};
    }
    return std::nullopt;
}

// The score of a box that holds no point.
double emptyBoxScore(const Scoring& scoring) {
    double s = 0.0;
    for (const int b : scoring.bins.contributing) s += tableRow(scoring.table, b)[0];
    return s;
}

template <bool fractional, class Layout>
std::optional<BoxSet> compressedSearch(const Layout& counts, const CompressedSpace& space, const std::vector<int>& above,
                                       const EssLimits& limits, std::int64_t& iterations,
                                       CandidateQueue<BoxSet>& queue) {
    const CompressedRule<fractional> rule{above.data()};
    auto bound = [&](const BoxSet& set) { return boxSetBound(counts, space.pixels(set), rule); };
    auto pair = [&](BoxSet& lower, BoxSet& upper) {
        BoxSet a = space.pixels(lower), b = space.pixels(upper);
        boxSetBounds(counts, a, b, rule);
        lower.bound = a.bound;
        upper.bound = b.bound;
    };
    return bestFirst(space, bound, pair, iterations, limits, queue);
}

// One box: the best box with edges at point coordinates, unless only a box without points scores
// more (then the first empty pixel the limit allows).
template <class Layout>
std::optional<ResultLine> cessOver(const Layout& counts, const std::vector<int>& above, const PointImage& image,
                                   const Scoring& scoring, double stopBelow, std::int64_t start,
                                   const OverlapLimit* overlap, CandidateQueue<BoxSet>& queue, SearchThreads& threads) {
    const CompressedGrid grid = buildCompressedGrid(image);
    const CompressedSpace space{grid};
    const EssLimits limits{stopBelow, std::numeric_limits<std::int64_t>::max(), overlap, &threads};
    std::int64_t iterations = 0;
    std::optional<BoxSet> best;
    if (!grid.xs.empty())
        best = scoring.bins.fractionalTargets ? compressedSearch<true>(counts, space, above, limits, iterations, queue)
                                              : compressedSearch<false>(counts, space, above, limits, iterations, queue);
    std::optional<ResultLine> line;
    if (best) {
        const BoxSet box = space.pixels(*best);
        line = ResultLine{best->bound, spanLo(box.x1), spanLo(box.y1), spanHi(box.x2), spanHi(box.y2), 0, 0, iterations};
    }
    const double empty = emptyBoxScore(scoring);
    if (!line || empty > line->score) {
        if (const std::optional<ImageBox> pixel = firstEmptyPixel(image, overlap))
            line = ResultLine{empty, pixel->x1, pixel->y1, pixel->x2, pixel->y2, 0, 0, iterations};
    }
    if (!line) return std::nullopt;
    line->elapsedMicroseconds = elapsedBetween(start, nowMicroseconds());
    line->peakBytes = peakWorkingSetBytes();
    return line;
}

}  // namespace

void cessSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit) {
    const std::int64_t start = nowMicroseconds();
    EssCounts built = buildEssCounts(image, scoring, options.maxBoxes > 1);
    std::vector<int> above;
    above.reserve(scoring.bins.contributing.size());
    for (const int b : scoring.bins.contributing) above.push_back(scoring.bins.targetAbove[static_cast<std::size_t>(b)]);
    CandidateQueue<BoxSet> queue;
    SearchThreads threads{options.threads, options.threadsAtOnce};
    boxSeries(
        [&](const PointImage& reduced, double below, std::int64_t from, const OverlapLimit* overlap) {
            return std::visit(
                [&](const auto& counts) {
                    return cessOver(counts, above, reduced, scoring, below, from, overlap, queue, threads);
                },
                built.layout);
        },
        [&](const PointImage& reduced, const ImageBox& box) { takeOutBox(built, reduced, scoring, box); }, image,
        scoring.bins.neighbourBoundHolds, options, start, emit);
}

ResultLine searchCess(const PointImage& image, const Scoring& scoring) {
    ResultLine line{};
    cessSeries(image, scoring, SeriesOptions{}, [&](const ResultLine& found) { line = found; });
    return line;
}

std::uint64_t cessBytes(const PointImage& image, const BinFacts& facts) {
    // The points' alive flags are kept for several boxes.
    return essBytes(image, facts) + compressedGridBytes(image) + facts.contributing.size() * sizeof(int) +
           image.points.size();
}
