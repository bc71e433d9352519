#include "cli/search_case.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "cli/field_warnings.h"
#include "cli/memory_guard.h"
#include "input/point_image.h"
#include "scoring/kernels.h"
#include "scoring/scoring.h"
#include "search/algorithms.h"

namespace {

constexpr const char* outOfMemoryAdvice = " (try fewer bins, a smaller image or another algorithm)\n";

// Empty when the table was read; otherwise the refusal for the file `label`.
std::string readProblem(const NumericTable& table, const char* openMessage, const char* label, const char* path) {
    switch (table.status) {
        case ReadStatus::ok: return {};
        case ReadStatus::cannotOpen: return std::string(openMessage) + path + "\n";
        case ReadStatus::lineTooLong:
            return std::string("Line longer than 1048575 characters in ") + label + " file: " + path + "\n";
        case ReadStatus::tooLarge:
            return std::string("Too many rows or columns in ") + label + " file: " + path + "\n";
    }
    return {};
}

bool hasNanTarget(const NumericTable& classHist) {
    for (double v : classHist.values)
        if (std::isnan(v)) return true;
    return false;
}

KernelFn kernelNumbered(int number) {
    if (number == 1) return chiSquaredSimilarity;
    if (number == 2) return weightedChiSquaredSimilarity;
    return nullptr;
}

// Hands the claim back however the search ends.
struct ClaimRelease {
    std::uint64_t bytes = 0;
    ~ClaimRelease() { releaseSearchMemory(bytes); }
};

std::string runSeries(const AlgorithmInfo& algorithm, const PointImage& image, const Scoring& scoring,
                      const SeriesOptions& options, const LineSink& emit) {
    try {
        algorithm.series(image, scoring, options, emit);
    } catch (const std::bad_alloc&) {
        // Growth no estimate foresees, such as a branch-and-bound queue.
        return std::string("Out of memory: ") + algorithm.name + " needs more memory than this machine can give" +
               outOfMemoryAdvice;
    }
    return {};
}

}  // namespace

std::string inputsOutOfMemory() {
    return std::string("Out of memory: the inputs need more memory than this machine can give") + outOfMemoryAdvice;
}

std::string readCase(const CaseNames& paths, CaseTables& tables) {
    tables.classHist = readNumericTable(paths.hist, ' ');
    if (std::string p = readProblem(tables.classHist, "Couldn't open class histogram file: ", "class histogram",
                                    paths.hist);
        !p.empty())
        return p;
    tables.clusterTable = readNumericTable(paths.clusters, ' ');
    if (std::string p = readProblem(tables.clusterTable, "Couldn't open ClusterID file: ", "ClusterID", paths.clusters);
        !p.empty())
        return p;
    tables.featureList = readNumericTable(paths.features, ' ');
    return readProblem(tables.featureList, "Couldn't open Features index file: ", "Features index", paths.features);
}

std::string caseProblem(const CaseNames& names, const CaseTables& tables) {
    const NumericTable& features = tables.featureList;
    if (features.columns != tables.classHist.columns || features.rows != tables.classHist.rows)
        return "Number of features in feature file and class histogram file don't match";
    if (features.values.empty()) return std::string("Features index file holds no features: ") + names.features + "\n";
    if (hasNanTarget(tables.classHist))
        return std::string("Class histogram file holds a target that is not a number: ") + names.hist + "\n";
    if (std::string problem = clusterTableProblem(tables.clusterTable); !problem.empty()) {
        const bool rowsAndColumns = tables.clusterTable.rows >= 1 && tables.clusterTable.columns >= 3;
        if (names.files && rowsAndColumns) problem += emptyCoordinateNote(names.clusters, tables.clusterTable);
        return std::string("Bad ClusterID file: ") + names.clusters + ": " + problem + "\n";
    }
    return {};
}

std::string searchCase(const CaseTables& tables, const SearchChoice& choice, const LineSink& emit) {
    const PointImage image = buildPointImage(tables.clusterTable, tables.featureList);
    const KernelFn kernel = kernelNumbered(choice.kernel);
    if (!kernel) return "Unknown distance kernel type: " + std::to_string(choice.kernel) + "\n";

    // Refuse before allocating what cannot fit; an unknown algorithm is refused once the table is built.
    const AlgorithmInfo* algorithm = findAlgorithm(choice.algorithm);
    const double* targets = tables.classHist.values.data();
    BinFacts facts = binFacts(image, kernel, targets);
    ClaimRelease claim;
    if (std::string p = claimSearchMemory(algorithm, image, facts, memoryLimit(), claim.bytes); !p.empty()) return p;
    const Scoring scoring = makeScoring(std::move(facts), kernel, targets);
    if (!algorithm) return "Unknown algorithm type: " + std::to_string(choice.algorithm) + "\n";
    return runSeries(*algorithm, image, scoring, choice.options, emit);
}
