/*
 * Takes one case from file names to result lines in three steps, called in this order: reading the
 * tables, checking them, searching. Each step returns an empty string on success and otherwise the
 * refusal text, so the caller goes on only after an empty one. The caller owns the tables, and the
 * search works through a pointer into the histogram's values, so they must stay alive and
 * unchanged until it returns. Result lines leave through the emit sink, not in the returned
 * string.
 */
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
#include "search/candidate_queue.h"

namespace {

bool hasNanTarget(const NumericTable& classHist) {
    for (double v : classHist.values)
        if (std::isnan(v)) return true;
    return false;
}

// Null for a number that is no kernel; searchCase tests for it before the pointer is used.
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

// Turns the two ways of running out of memory into refusal texts; other exceptions pass through to
// the caller. Lines already handed to emit before the failure are not taken back.
std::string runSeries(const AlgorithmInfo& algorithm, const PointImage& image, const Scoring& scoring,
                      const SeriesOptions& options, const LineSink& emit) {
    try {
        algorithm.series(image, scoring, options, emit);
    } catch (const QueueGrowthRefused& refused) {
        // The queue's growth watched: refused before it could take what the machine no longer has.
        return queueRefusal(algorithm.name, refused.bytes, memoryLimit()) + outOfMemoryAdvice;
    } catch (const std::bad_alloc&) {
        // Growth no estimate foresees.
        return std::string("Out of memory: ") + algorithm.name + " needs more memory than this machine can give" +
               outOfMemoryAdvice;
    }
    return {};
}

}  // namespace

// Stops at the first table that fails, leaving the later ones unread. The limit is asked for again
// before each table, because the ones already read have used up part of it.
std::string readCase(const CaseNames& paths, CaseTables& tables) {
    // Each table may take what the memory guard would allow a search now.
    tables.classHist = readNumericTable(paths.hist, ' ', memoryLimit().bytes);
    if (std::string p = readProblem(tables.classHist, "Couldn't open class histogram file: ", "class histogram",
                                    paths.hist);
        !p.empty())
        return p;
    tables.clusterTable = readNumericTable(paths.clusters, ' ', memoryLimit().bytes);
    if (std::string p = readProblem(tables.clusterTable, "Couldn't open ClusterID file: ", "ClusterID", paths.clusters);
        !p.empty())
        return p;
    tables.featureList = readNumericTable(paths.features, ' ', memoryLimit().bytes);
    return readProblem(tables.featureList, "Couldn't open Features index file: ", "Features index", paths.features);
}

namespace {

// "200 rows x 1 column".
std::string shapeText(const NumericTable& t) {
    return std::to_string(t.rows) + (t.rows == 1 ? " row x " : " rows x ") + std::to_string(t.columns) +
           (t.columns == 1 ? " column" : " columns");
}

}  // namespace

// The checks go from shape to content, and the first that fails gives the message. `shapes` may be
// null; it is written only when the two shapes differ, and that message is the one returned
// without a line end.
std::string caseProblem(const CaseNames& names, const CaseTables& tables, std::string* shapes) {
    const NumericTable& features = tables.featureList;
    if (features.columns != tables.classHist.columns || features.rows != tables.classHist.rows) {
        if (shapes)
            *shapes = std::string(names.features) + " has " + shapeText(features) + ", " + names.hist + " has " +
                      shapeText(tables.classHist);
        return "Number of features in feature file and class histogram file don't match";
    }
    // The shapes are equal by now, so this catches a pair of tables that agree only in being
    // empty.
    if (features.values.empty()) return std::string("Features index file holds no features: ") + names.features + "\n";
    if (hasNanTarget(tables.classHist))
        return std::string("Class histogram file holds a target that is not a number: ") + names.hist + "\n";
    if (std::string problem = clusterTableProblem(tables.clusterTable); !problem.empty()) {
        // An empty field reads as 0 but was never written as one: say that it is empty instead.
        const bool rowsAndColumns = tables.clusterTable.rows >= 1 && tables.clusterTable.columns >= 3;
        // The note is looked for only with names.files set and a table of at least one row and
        // three columns; otherwise it stays empty and the problem keeps its first wording.
        const std::string empty = names.files && rowsAndColumns ? emptyCoordinateNote(names.clusters, tables.clusterTable)
                                                                : std::string();
        int row = 0, column = 0;
        if (!empty.empty() && firstBadCoordinate(tables.clusterTable, row, column))
            problem = "line " + std::to_string(row + 1) + " has a coordinate that is not a number from 1 to 65536" + empty;
        return std::string("Bad ClusterID file: ") + names.clusters + ": " + problem + "\n";
    }
    return {};
}

// Does not repeat caseProblem's checks. The kernel is settled first because binFacts already needs
// it.
std::string searchCase(const CaseTables& tables, const SearchChoice& choice, const LineSink& emit) {
    const PointImage image = buildPointImage(tables.clusterTable, tables.featureList);
    const KernelFn kernel = kernelNumbered(choice.kernel);
    if (!kernel) return "Unknown distance kernel type: " + std::to_string(choice.kernel) + "\n";

    // Refuse before allocating what cannot fit; an unknown algorithm is refused once the table is built.
    const AlgorithmInfo* algorithm = findAlgorithm(choice.algorithm);
    const double* targets = tables.classHist.values.data();
    BinFacts facts = binFacts(image, kernel, targets);
    // Declared before the claim is made, so every return below runs its destructor. scoring is
    // declared later and therefore destroyed first, which means the claim is handed back only
    // after the scoring is gone.
    ClaimRelease claim;
    if (std::string p = claimSearchMemory(algorithm, image, facts, memoryLimit(), claim.bytes, choice.options.threads);
        !p.empty())
        return p;
    // facts is given up here and must not be read afterwards.
    const Scoring scoring = makeScoring(std::move(facts), kernel, targets);
    if (!algorithm) return "Unknown algorithm type: " + std::to_string(choice.algorithm) + "\n";
    return runSeries(*algorithm, image, scoring, choice.options, emit);
}
