#pragma once
// CESS, compressed ESS (docs/design.md, "CESS"): ESS's best-first branch-and-bound over sets of
// boxes whose edges lie only at the distinct x and y values of the points, splitting the interval
// whose strip holds the most points, and bounding each bin with its entries next to the target.

#include <cstdint>

#include "compressed/compressed_grid.h"
#include "input/point_image.h"
#include "scoring/scoring.h"
#include "search/algorithms.h"
#include "search/box_series.h"
#include "search/result_line.h"

namespace quadseek {

// The box sets CESS branches over: index i of an axis stands for its i-th distinct coordinate.
struct CompressedSpace {
    const CompressedGrid& grid;
    BoxSet initial() const;
    // The interval with width whose strip (the indexes its edge may take but the last, within the
    // set's largest box) holds the most points; the wider among equal counts, then the first of
    // x1, x2, y1, y2.
    BoxCorner splitChoice(const BoxSet& set) const;
    // The set in image coordinates.
    BoxSet pixels(const BoxSet& set) const;
};

// When a search tries strip bounds (docs/design.md, "CESS strip bound"): by the rule, or on every set
// after this many splits, whatever its bound (tests set 0).
struct CessTuning {
    std::int64_t stripsAfter = -1;  // -1: the rule
    bool floors = true;             // false: each try takes all its rounds (tests compare the lines)
};

ResultLine searchCess(const PointImage& image, const Scoring& scoring);
ResultLine searchCess(const PointImage& image, const Scoring& scoring, const CessTuning& tuning);
void cessSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit);
void cessSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit,
                const CessTuning& tuning);
std::uint64_t cessBytes(const PointImage& image, const BinFacts& facts);
// ESS's threads, and each one's strip bound scratch.
std::uint64_t cessThreadBytes(const PointImage& image, const BinFacts& facts, int threads);
// ESS's plan (essPlan) with CESS's bytes: the claim reads them and cessPlannedSeries builds from it.
SearchPlan cessPlan(const PointImage& image, const BinFacts& facts);
void cessPlannedSeries(SearchPlan& plan, const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                       const LineSink& emit);
void cessPlannedSeries(SearchPlan& plan, const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                       const LineSink& emit, const CessTuning& tuning);

}  // namespace quadseek
