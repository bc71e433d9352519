#pragma once

#include <cstdint>

#include "input/point_image.h"
#include "scoring/scoring.h"
#include "search/box_series.h"
#include "search/result_line.h"

namespace quadseek {

// Alternating exact one-axis searches, from the full height (x first) and from the full width
// (y first); the better run is printed, ties and NaN going to the y-first run.
void arcsSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit);
std::uint64_t arcsBytes(const PointImage& image, const BinFacts& facts);
// The second direction runs on one copy of the strips, however many threads.
std::uint64_t arcsThreadBytes(const PointImage& image, const BinFacts& facts, int threads);

}  // namespace quadseek
