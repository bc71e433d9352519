#pragma once

#include <any>
#include <cstdint>
#include <span>

#include "input/point_image.h"
#include "scoring/scoring.h"
#include "search/box_series.h"
#include "search/result_line.h"

namespace quadseek {

// The searches, numbered as -a gives them.
enum class Algorithm { ess = 0, arcs = 1, exhaustive = 2, iess = 3, cess = 4 };

// What a search works out from an image before it allocates: the bytes it will take (as `bytes`
// gives them) and the work behind them that its build reuses (ESS: the grouped points and the layout
// plan), so that the memory claim and the build share one computation.
struct SearchPlan {
    std::uint64_t bytes = 0;
    std::any work;  // the search's own; empty: its series works out what it needs
};

struct AlgorithmInfo {
    Algorithm algorithm;
    const char* name;        // as messages name it
    const char* usageLabel;  // as the usage text lists it
    const char* choiceName;  // what -a also takes and lists give: "iess"
    const char* alias;       // another spelling -a takes (the usage text's), or null
    // Several boxes and a threshold (box_series.h): each line handed to emit as it is found.
    void (*series)(const PointImage& image, const Scoring& scoring, const SeriesOptions& options, const LineSink& emit);
    // The bytes its count structures and scratch take, from the image before they are built.
    std::uint64_t (*bytes)(const PointImage& image, const BinFacts& facts);
    // What `threads` threads take beside that: their scratch and copies of the counts they sweep.
    std::uint64_t (*threadBytes)(const PointImage& image, const BinFacts& facts, int threads);
    // The plan of one image, made once per case: the memory claim reads its bytes, plannedSeries its work.
    SearchPlan (*plan)(const PointImage& image, const BinFacts& facts);
    // series over a plan made for this image and its bins (the plan's work may be used up).
    void (*plannedSeries)(SearchPlan& plan, const PointImage& image, const Scoring& scoring,
                          const SeriesOptions& options, const LineSink& emit);
};

// Every search, in the order of their numbers.
std::span<const AlgorithmInfo> algorithms();

// The search numbered `number`, or null.
const AlgorithmInfo* findAlgorithm(int number);

inline int algorithmNumber(Algorithm algorithm) { return static_cast<int>(algorithm); }

}  // namespace quadseek
