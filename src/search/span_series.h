#pragma once
// The series (box_series.h) of the span searches, ARCS, Exhaustive and I-ESS, set up once for all:
// their strips and scratch are built once and shared by every box, whose points then leave the strips.

#include "input/point_image.h"
#include "scoring/scoring.h"
#include "search/box_series.h"
#include "search/overlap_limit.h"
#include "search/speculation.h"
#include "spans/best_span.h"
#include "spans/span_strips.h"

namespace quadseek {

// Strips over `length` positions (sorted: as withSpanStrips); next(strips, scratch, threads, reduced,
// stopBelow, limit) searches one box as boxSeries' next does. timedSetUp: the first box's time
// counts the strips' build, else it starts once they are built.
template <class Next>
void spanSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit,
                int length, bool sorted, bool timedSetUp, const Next& next) {
    const SeriesStart setUp;
    withSpanStrips(image, scoring, length, sorted, [&](auto& strips) {
        SpanSearchScratch scratch = spanSearchScratch(length);
        SearchThreads threads{options.threads, options.threadsAtOnce};
        boxSeries([&](const PointImage& reduced, double below,
                      const OverlapLimit* overlap) { return next(strips, scratch, threads, reduced, below, overlap); },
                  [&](const PointImage&, const ImageBox& box) { removePoints(strips.points, box); }, image,
                  scoring.bins.clampBoundHolds, options, timedSetUp ? setUp : SeriesStart{}, emit);
        return 0;
    });
}

}  // namespace quadseek
