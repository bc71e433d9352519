#include "app/search_case.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/field_warnings.h"
#include "app/memory_guard.h"
#include "input/point_image.h"
#include "scoring/kernels.h"
#include "scoring/scoring.h"
#include "search/algorithms.h"
#include "search/candidate_queue.h"

namespace quadseek {

namespace {

bool hasNanTarget(const NumericTable& classHist) {
    for (double v : classHist.values)
        if (std::isnan(v)) return true;
    return false;
}

KernelFn kernelNumbered(int number) {
    const KernelInfo* info = findKernel(number);
    return info ? info->similarity : nullptr;
}

// The shortest text that reads back as v, as the field warnings write numbers.
std::string shortest(double v) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

// The weighted kernel divides each term by its target: a target of 0 makes every score NaN or minus
// infinity, and a negative one turns the distance's terms into gains.
Refused weightedKernelProblem(const char* histName, const CaseTables& tables, int numBins) {
    const std::vector<double>& targets = tables.classHist.values;
    for (int j = 0; j < numBins; ++j) {
        const double t = targets[static_cast<std::size_t>(j)];
        if (t > 0) continue;
        return Refusal{std::string("Bad class histogram file: ") + histName +
                           ": the weighted kernel (-k 2) needs every target above 0, and bin " + std::to_string(j + 1) +
                           " (cluster id " + shortest(tables.featureList.values[static_cast<std::size_t>(j)]) +
                           ") has " + shortest(t) + "\n",
                       {}};
    }
    return std::nullopt;
}

// Hands the claim back however the search ends.
struct ClaimRelease {
    std::uint64_t bytes = 0;
    ~ClaimRelease() { releaseSearchMemory(bytes); }
};

Refused runSeries(const AlgorithmInfo& algorithm, SearchPlan& plan, const PointImage& image, const Scoring& scoring,
                  const SeriesOptions& options, const LineSink& emit) {
    try {
        algorithm.plannedSeries(plan, image, scoring, options, emit);
    } catch (const QueueGrowthRefused& refused) {
        // The queue's growth watched: refused before it could take what the machine no longer has.
        std::string held;
        if (const std::uint64_t before = queuesHeldBefore(); before > 0)
            held =
                "; searches started before it in this process keep " + formatBytes(before) + " of it for their queues";
        // What is left now, read again: the queue grew after the case's reading.
        return Refusal{queueRefusal(algorithm.name, refused.bytes, memoryLimit()) + held + outOfMemoryAdvice, {}};
    } catch (const std::bad_alloc&) {
        // Growth no estimate foresees.
        return Refusal{std::string("Out of memory: ") + algorithm.name +
                           " needs more memory than this machine can give" + outOfMemoryAdvice,
                       {}};
    }
    return std::nullopt;
}

// The bytes a table holds.
std::uint64_t heldBy(const NumericTable& t) {
    return t.values.capacity() * sizeof(double) + t.fieldlessRows.capacity() * sizeof(int);
}

}  // namespace

Refused readCase(const CaseNames& paths, CaseTables& tables, MemoryLimit& limit, ClusterColumns kept) {
    // Each table may take what the memory guard would allow a search now: what the limit leaves once
    // the tables before it are held. A blank line of the feature list or histogram is a value of 0,
    // one of the cluster file no point: only the first are warned of.
    ReadOptions values;
    values.byteBudget = limit.bytes;
    values.fieldlessRowsAreOdd = true;
    tables.classHist = readNumericTable(paths.hist, ' ', values);
    if (Refused p =
            readProblem(tables.classHist, "Couldn't open class histogram file: ", "class histogram", paths.hist))
        return p;
    limit = lessHeld(limit, heldBy(tables.classHist));
    ReadOptions cluster;
    cluster.byteBudget = limit.bytes;
    cluster.checkColumns = 3;  // warnings about x, y and id only: a search reads nothing else
    BadCoordinateText& bad = tables.firstBadCoordinate;
    bad = {};
    if (kept == ClusterColumns::searched) {
        cluster.keepColumns = 3;
        cluster.onRow = [&bad](const RowFields& row) {
            const int column = badCoordinateColumn(row.values, row.count);
            if (column < 0) return true;
            if (bad.row < 0) {
                bad.row = row.row;
                bad.column = column;
                if (column < row.count) {
                    const std::string_view text = row.texts[column];
                    bad.text.assign(text.substr(0, oddFieldText));
                    bad.cutAtNul = row.lastCutAtNul && column == row.count - 1;
                } else {
                    bad.cutAtNul = row.lastCutAtNul;  // a missing field is no empty one
                }
            }
            return false;
        };
    }
    tables.clusterTable = readNumericTable(paths.clusters, ' ', cluster);
    if (tables.clusterTable.status == ReadStatus::overBudget)
        return Refusal{clusterTableOutOfMemory(paths.clusters), {}};
    if (Refused p = readProblem(tables.clusterTable, "Couldn't open ClusterID file: ", "ClusterID", paths.clusters))
        return p;
    limit = lessHeld(limit, heldBy(tables.clusterTable));
    values.byteBudget = limit.bytes;
    tables.featureList = readNumericTable(paths.features, ' ', values);
    if (Refused p =
            readProblem(tables.featureList, "Couldn't open Features index file: ", "Features index", paths.features))
        return p;
    limit = lessHeld(limit, heldBy(tables.featureList));
    return std::nullopt;
}

std::string caseWarnings(const CaseNames& paths, const CaseTables& tables) {
    std::string warnings = fieldWarnings(paths.hist, tables.classHist) +
                           fieldWarnings(paths.clusters, tables.clusterTable) +
                           fieldWarnings(paths.features, tables.featureList);
    const NumericTable& features = tables.featureList;
    if (features.rows == tables.classHist.rows && features.columns == tables.classHist.columns)
        warnings += droppedValuesWarning(paths.features, paths.hist, features);
    return warnings;
}

namespace {

// "200 rows x 1 column".
std::string shapeText(const NumericTable& t) {
    return std::to_string(t.rows) + (t.rows == 1 ? " row x " : " rows x ") + std::to_string(t.columns) +
           (t.columns == 1 ? " column" : " columns");
}

bool holdsNoRow(const NumericTable& t) { return t.rows == static_cast<int>(t.fieldlessRows.size()); }

}  // namespace

Refused caseProblem(const CaseNames& names, const CaseTables& tables) {
    const NumericTable& features = tables.featureList;
    if (features.columns != tables.classHist.columns || features.rows != tables.classHist.rows)
        return Refusal{"Number of features in feature file and class histogram file don't match",
                       "quadseek: " + std::string(names.features) + " has " + shapeText(features) + ", " + names.hist +
                           " has " + shapeText(tables.classHist) + "\n"};
    if (features.values.empty())
        return Refusal{std::string("Features index file holds no features: ") + names.features + "\n", {}};
    if (hasNanTarget(tables.classHist))
        return Refusal{std::string("Class histogram file holds a target that is not a number: ") + names.hist + "\n",
                       {}};
    if (tables.imageSize && holdsNoRow(tables.clusterTable)) return std::nullopt;  // an empty image of that size
    if (std::string problem = clusterTableProblem(tables.clusterTable); !problem.empty()) {
        // A field that reads as 0 but was written empty, as a byte order mark or as a header's word:
        // say what it is instead.
        const std::string said = badCoordinateProblem(tables.firstBadCoordinate, tables.clusterTable);
        if (!said.empty() && tables.clusterTable.filledColumns >= 3) problem = said;
        return Refusal{std::string("Bad ClusterID file: ") + names.clusters + ": " + problem + "\n", {}};
    }
    return std::nullopt;
}

namespace {

// The image of a case that passed caseProblem: its points, its extents at least the size given.
PointImage imageOf(const CaseTables& tables) {
    PointImage image;
    if (holdsNoRow(tables.clusterTable)) {
        const NumericTable& features = tables.featureList;
        image.numBins = features.columns > features.rows ? features.columns : features.rows;
    } else {
        image = buildPointImage(tables.clusterTable, tables.featureList);
    }
    if (tables.imageSize) {
        image.extentX = std::max(image.extentX, tables.imageSize->width);
        image.extentY = std::max(image.extentY, tables.imageSize->height);
    }
    return image;
}

}  // namespace

Refused searchCase(const CaseNames& names, const CaseTables& tables, const SearchChoice& choice,
                   const MemoryLimit& limit, const LineSink& emit) {
    checkStopNow(choice.stop);  // between the steps that read every point, each about 0.1 s per 5 million
    const PointImage image = imageOf(tables);
    checkStopNow(choice.stop);
    const KernelFn kernel = kernelNumbered(choice.kernel);
    if (!kernel) return Refusal{"Unknown distance kernel type: " + std::to_string(choice.kernel) + "\n", {}};
    if (kernel == weightedChiSquaredSimilarity)
        if (Refused p = weightedKernelProblem(names.hist, tables, image.numBins)) return p;

    // Refuse before allocating what cannot fit; an unknown algorithm is refused once the table is built.
    const AlgorithmInfo* algorithm = findAlgorithm(choice.algorithm);
    const double* targets = tables.classHist.values.data();
    BinFacts facts = binFacts(image, kernel, targets);
    checkStopNow(choice.stop);
    // Once per case: the claim reads its bytes, the search builds from it.
    SearchPlan plan = algorithm ? algorithm->plan(image, facts) : SearchPlan{};
    ClaimRelease claim;
    const MemoryLimit left = lessHeld(limit, image.points.capacity() * sizeof(FeaturePoint));
    if (Refused p = claimSearchMemory(algorithm, image, facts, left, claim.bytes, choice.options.threads, &plan))
        return p;
    checkStopNow(choice.stop);
    Scoring scoring = makeScoring(std::move(facts), kernel, targets);
    scoring.stop = choice.stop;
    if (!algorithm) return Refusal{"Unknown algorithm type: " + std::to_string(choice.algorithm) + "\n", {}};
    return runSeries(*algorithm, plan, image, scoring, choice.options, emit);
}

}  // namespace quadseek
