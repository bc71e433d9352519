#include "search/algorithms.h"

#include "search/arcs.h"
#include "search/cess.h"
#include "search/ess.h"
#include "search/exhaustive.h"
#include "search/iess.h"

namespace quadseek {

namespace {

constexpr AlgorithmInfo table[] = {
    {Algorithm::ess, "ESS", "ESS", searchEss, essSeries, essBytes, essThreadBytes},
    {Algorithm::arcs, "ARCS", "ARCS (A-ESS)", searchArcs, arcsSeries, arcsBytes, arcsThreadBytes},
    {Algorithm::exhaustive, "Exhaustive", "Exhaustive", searchExhaustive, exhaustiveSeries, exhaustiveBytes,
     exhaustiveThreadBytes},
    {Algorithm::iess, "I-ESS", "I-ESS", searchIess, iessSeries, iessBytes, iessThreadBytes},
    {Algorithm::cess, "CESS", "CESS (compressed ESS)", searchCess, cessSeries, cessBytes, essThreadBytes},
};

}  // namespace

std::span<const AlgorithmInfo> algorithms() { return table; }

const AlgorithmInfo* findAlgorithm(int number) {
    for (const AlgorithmInfo& info : table)
        if (algorithmNumber(info.algorithm) == number) return &info;
    return nullptr;
}

}  // namespace quadseek
