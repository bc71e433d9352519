/*
 * Registers the searches in one constant table of names and function pointers, so that callers
 * pick a search by number or walk the list. Two adapters let searches without reusable plan work
 * fit the plan interface.
 */
#include "search/algorithms.h"

#include "search/arcs.h"
#include "search/cess.h"
#include "search/ess.h"
#include "search/exhaustive.h"
#include "search/iess.h"

namespace quadseek {

namespace {

// The plan of a search that reuses nothing of its estimate: its bytes alone.
template <std::uint64_t (*bytes)(const PointImage&, const BinFacts&)>
SearchPlan bytesOnly(const PointImage& image, const BinFacts& facts) {
    // The work stays empty.
    return {bytes(image, facts), {}};
}
// Drops the plan and runs the plain series, giving it the signature plannedSeries needs.
template <void (*series)(const PointImage&, const Scoring&, const SeriesOptions&, const LineSink&)>
void planUnused(SearchPlan&, const PointImage& image, const Scoring& scoring, const SeriesOptions& options,
                const LineSink& emit) {
    series(image, scoring, options, emit);
}

// The last two entries of a row belong together: plannedSeries must understand the work its plan
// stores. Rows stay in number order, as algorithms() promises.
constexpr AlgorithmInfo table[] = {
    {Algorithm::ess, "ESS", "ESS", "ess", nullptr, essSeries, essBytes, essThreadBytes, essPlan, essPlannedSeries},
    {Algorithm::arcs, "ARCS", "ARCS (A-ESS)", "arcs", "a-ess", arcsSeries, arcsBytes, arcsThreadBytes,
     bytesOnly<arcsBytes>, planUnused<arcsSeries>},
    {Algorithm::exhaustive, "Exhaustive", "Exhaustive", "exhaustive", nullptr, exhaustiveSeries, exhaustiveBytes,
     exhaustiveThreadBytes, bytesOnly<exhaustiveBytes>, planUnused<exhaustiveSeries>},
    {Algorithm::iess, "I-ESS", "I-ESS", "iess", "i-ess", iessSeries, iessBytes, iessThreadBytes, bytesOnly<iessBytes>,
     planUnused<iessSeries>},
    {Algorithm::cess, "CESS", "CESS (compressed ESS)", "cess", nullptr, cessSeries, cessBytes, cessThreadBytes,
     cessPlan, cessPlannedSeries},
};

}  // namespace

std::span<const AlgorithmInfo> algorithms() { return table; }

// Compares numbers rather than indexing, so -1 or 5 gives null.
const AlgorithmInfo* findAlgorithm(int number) {
    for (const AlgorithmInfo& info : table)
        if (algorithmNumber(info.algorithm) == number) return &info;
    return nullptr;
}

}  // namespace quadseek
