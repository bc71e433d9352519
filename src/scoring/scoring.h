#pragma once

#include <utility>

#include "scoring/bin_facts.h"
#include "scoring/bin_score_table.h"
#include "support/stop_request.h"

namespace quadseek {

// What every search scores with: built once per image, only read by the searches.
struct Scoring {
    BinFacts bins;
    BinScoreTable table;
    StopRequest* stop = nullptr;  // checked by the builds and the searches' loops; null: run to the end
};

inline Scoring makeScoring(BinFacts facts, KernelFn kernel, const double* targets) {
    Scoring scoring{std::move(facts), {}};
    scoring.table = buildScoreTable(kernel, targets, scoring.bins);
    return scoring;
}

}  // namespace quadseek
