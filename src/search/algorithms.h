#pragma once

#include <cstdint>
#include <span>

#include "input/point_image.h"
#include "scoring/scoring.h"
#include "search/box_series.h"
#include "search/result_line.h"

namespace quadseek {

// The searches, numbered as -a gives them.
enum class Algorithm { ess = 0, arcs = 1, exhaustive = 2, iess = 3, cess = 4 };

struct AlgorithmInfo {
    Algorithm algorithm;
    const char* name;        // as messages name it
    const char* usageLabel;  // as the usage text lists it
    ResultLine (*search)(const PointImage& image, const Scoring& scoring);
    // Several boxes and a threshold (box_series.h): each line handed to emit as it is found.
    void (*series)(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit);
    // The bytes its count structures and scratch take, from the image before they are built.
    std::uint64_t (*bytes)(const PointImage& image, const BinFacts& facts);
    // What `threads` threads take beside that: their scratch and copies of the counts they sweep.
    std::uint64_t (*threadBytes)(const PointImage& image, const BinFacts& facts, int threads);
};

// Every search, in the order of their numbers.
std::span<const AlgorithmInfo> algorithms();

// The search numbered `number`, or null.
const AlgorithmInfo* findAlgorithm(int number);

inline int algorithmNumber(Algorithm algorithm) { return static_cast<int>(algorithm); }

}  // namespace quadseek
