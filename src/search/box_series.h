#pragma once
// Several boxes per image (-n) and a score threshold (-t), written once for every search: each box
// is searched on the image that the earlier boxes leave, whose points inside them have left their
// bins, and each search keeps what it built and only takes those points out of it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "input/point_image.h"
#include "scoring/scoring.h"
#include "search/overlap_limit.h"
#include "search/result_line.h"
#include "support/clock.h"
#include "support/peak_memory.h"

namespace quadseek {

// Tests and benchmarks: how a branch-and-bound search's queue keeps its sets (PruningQueue).
struct QueueTuning {
    bool plain = false;                  // every set kept whole, as before the queue pruned
    std::size_t packAt = 1 << 14;        // the queue's size from which it keeps only what can matter
    std::uint64_t* peakBytes = nullptr;  // where the most bytes a search's queue held are written
};

struct SeriesOptions {
    int maxBoxes = 1;
    std::optional<double> threshold;         // only boxes scoring at least this are printed
    std::optional<OverlapFraction> overlap;  // later boxes overlap no earlier one by more than this
    int threads = 1;                         // threads one search may use (-j); the lines are the same
    bool threadsAtOnce = false;              // start them at the first iteration, not after a serial stretch
    bool threadsDive = false;                // with threadsAtOnce, ESS's threads dive ahead (as for cheap splits)
    QueueTuning queue{};
};

using LineSink = std::function<void(const ResultLine&)>;

// What one search found: its box, the box's score and the search's count of its work. The series
// adds the time and the peak memory to make the line.
struct Found {
    double score;
    ImageBox box;
    std::int64_t count;
};

// Where the time of a series' first box begins: each search takes it where its time starts (before
// it builds its counts; ARCS after its rows' set-up). A later box's time begins when the line before
// it has been handed on.
struct SeriesStart {
    std::int64_t micros = nowMicroseconds();
};

inline ImageBox boxOf(const ResultLine& line) { return {line.x1, line.y1, line.x2, line.y2}; }

// The line of what a search found, its time counted from `start` to now and the peak memory read now.
inline ResultLine stampedLine(const Found& found, std::int64_t start) {
    const std::int64_t end = nowMicroseconds();
    return ResultLine{found.score,           found.box.x1, found.box.y1,
                      found.box.x2,          found.box.y2, elapsedBetween(start, end),
                      peakWorkingSetBytes(), found.count};
}

// The bound below which a branch-and-bound search may stop without a box: the threshold when the
// search's bound is at least every box's score (boundHolds; docs/design.md, "Threshold"), else
// -infinity.
inline double stopBelow(const SeriesOptions& options, bool boundHolds) {
    if (options.threshold && boundHolds) return *options.threshold;
    return -std::numeric_limits<double>::infinity();
}

// next(image, stopBelow, limit) searches the image and returns what it found, or nothing when it
// stopped below stopBelow or when `limit` (null: none) allows no box; the series stamps each line
// with its time and the peak memory, the one place a line's are read. remove(reduced, box) takes
// the box's points out of what the search built (`reduced` is the image without them). The series
// ends after maxBoxes boxes, at the first box below the threshold (not printed; a NaN score is below
// every threshold), when no box is allowed any more, or after a box that holds no point (the next
// search would find it again).
template <class Next, class Remove>
void boxSeries(const Next& next, const Remove& remove, const PointImage& image, bool boundHolds,
               const SeriesOptions& options, SeriesStart first, const LineSink& emit) {
    std::int64_t start = first.micros;
    const double below = stopBelow(options, boundHolds);
    OverlapLimit limit;
    if (options.overlap) limit.fraction = *options.overlap;
    std::optional<PointImage> reduced;  // copied only once a second box is searched
    for (int k = 0; k < options.maxBoxes; ++k) {
        const OverlapLimit* overlap = limit.earlier.empty() ? nullptr : &limit;
        const PointImage& current = reduced ? *reduced : image;
        const std::optional<Found> found = next(current, below, overlap);
        if (!found) return;
        const ResultLine line = stampedLine(*found, start);
        if (options.threshold && !(line.score >= *options.threshold)) return;
        emit(line);
        if (k + 1 == options.maxBoxes) return;
        start = nowMicroseconds();
        const ImageBox box = found->box;
        if (options.overlap) limit.earlier.push_back(box);
        if (!reduced) reduced = image;
        if (!removePointsInside(*reduced, box)) return;
        remove(static_cast<const PointImage&>(*reduced), box);
    }
}

}  // namespace quadseek
