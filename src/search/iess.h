#pragma once

#include <cstdint>

#include "input/point_image.h"
#include "report/result_line.h"
#include "scoring/scoring.h"
#include "scoring/span_strips.h"

// Which span of a y-interval candidate a split halves: the end when it is wider, else the start.
enum class IessSplit { start, end };
IessSplit iessSplitChoice(const SpanSet& set);

// Branch-and-bound over the two y intervals, each candidate bounded by its best x span.
ResultLine searchIess(const PointImage& image, const Scoring& scoring);
std::uint64_t iessBytes(const PointImage& image, const BinFacts& facts);
