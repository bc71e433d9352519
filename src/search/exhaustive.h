#pragma once

#include <cstdint>

#include "input/point_image.h"
#include "scoring/scoring.h"
#include "search/box_series.h"
#include "search/result_line.h"

namespace quadseek {

// Every pair of rows, each with its exact best x span; the first best pair wins.
void exhaustiveSeries(const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                      const LineSink& emit);
std::uint64_t exhaustiveBytes(const PointImage& image, const BinFacts& facts);
std::uint64_t exhaustiveThreadBytes(const PointImage& image, const BinFacts& facts, int threads);

}  // namespace quadseek
