#include "cli/driver.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "cli/arg_parser.h"
#include "cli/memory_guard.h"
#include "cli/number_text.h"
#include "cli/usage.h"
#include "input/numeric_table.h"
#include "input/point_image.h"
#include "scoring/bin_score_table.h"
#include "scoring/kernels.h"
#include "search/arcs.h"
#include "search/ess.h"
#include "search/exhaustive.h"
#include "search/iess.h"

namespace {

constexpr const char* outOfMemoryAdvice = " (try fewer bins, a smaller image or another algorithm)\n";

int refuse(std::ostream& out, const std::string& message) {
    out << message;
    out.flush();
    return exitRefused;
}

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

int run(int argc, const char* const* argv, std::ostream& out) {
    ArgParser parser(argc, argv, "akcfh", "s");
    if (argc == 1) {
        printUsage(out);
        return exitUsage;
    }
    if (!parser.isSet('c')) return refuse(out, "Must provide filename of cluster to process (-c)!\n");
    const char* clusterPath = parser.valueOf('c');
    if (!parser.isSet('f')) return refuse(out, "Must provide filename of feature indexes (-f)!\n");
    const char* featurePath = parser.valueOf('f');
    if (!parser.isSet('h')) return refuse(out, "Must provide filename of target histogram (-h)!\n");
    const char* histPath = parser.valueOf('h');

    const NumericTable classHist = readNumericTable(histPath, ' ');
    if (std::string p = readProblem(classHist, "Couldn't open class histogram file: ", "class histogram", histPath);
        !p.empty())
        return refuse(out, p);
    const NumericTable clusterTable = readNumericTable(clusterPath, ' ');
    if (std::string p = readProblem(clusterTable, "Couldn't open ClusterID file: ", "ClusterID", clusterPath);
        !p.empty())
        return refuse(out, p);
    const NumericTable featureList = readNumericTable(featurePath, ' ');
    if (std::string p = readProblem(featureList, "Couldn't open Features index file: ", "Features index", featurePath);
        !p.empty())
        return refuse(out, p);

    if (featureList.columns != classHist.columns || featureList.rows != classHist.rows)
        return refuse(out, "Number of features in feature file and class histogram file don't match");
    if (featureList.values.empty())
        return refuse(out, std::string("Features index file holds no features: ") + featurePath + "\n");
    if (hasNanTarget(classHist))
        return refuse(out, std::string("Class histogram file holds a target that is not a number: ") + histPath + "\n");
    if (std::string problem = clusterTableProblem(clusterTable); !problem.empty())
        return refuse(out, std::string("Bad ClusterID file: ") + clusterPath + ": " + problem + "\n");

    const PointImage image = buildPointImage(clusterTable, featureList);
    Scoring scoring;
    allocBoundScratch(scoring.scratch, image.numBins);
    scoring.targets = classHist.values.data();

    const int kernelNumber = decimalTextToInt(parser.valueOf('k'));
    KernelFn kernel = nullptr;
    if (kernelNumber == 1) kernel = chiSquaredSimilarity;
    else if (kernelNumber == 2) kernel = weightedChiSquaredSimilarity;
    else return refuse(out, "Unknown distance kernel type: " + std::to_string(kernelNumber) + "\n");

    // Refuse before allocating what cannot fit.
    const int algorithm = decimalTextToInt(parser.valueOf('a'));
    if (std::string p = memoryProblem(algorithm, image, memoryLimit()); !p.empty()) return refuse(out, p);
    buildLeanScoreTable(scoring.table, kernel, image, classHist);

    if (algorithm < 0 || algorithm > 3)
        return refuse(out, "Unknown algorithm type: " + std::to_string(algorithm) + "\n");
    try {
        switch (algorithm) {
            case 0: runEss(image, scoring, out); break;
            case 1: runArcs(image, scoring, out); break;
            case 2: runExhaustive(image, scoring, out); break;
            default: runIess(image, scoring, out); break;
        }
    } catch (const std::bad_alloc&) {
        // Growth no estimate foresees, such as a branch-and-bound queue.
        return refuse(out, std::string("Out of memory: ") + algorithmName(algorithm) +
                               " needs more memory than this machine can give" + outOfMemoryAdvice);
    }
    return exitSearched;
}

}  // namespace

int runQuadseek(int argc, const char* const* argv, std::ostream& out) {
    try {
        return run(argc, argv, out);
    } catch (const std::invalid_argument& e) {  // the parser's missing-value error
        return refuse(out, std::string(e.what()) + "\n");
    } catch (const std::bad_alloc&) {
        return refuse(out, std::string("Out of memory: the inputs need more memory than this machine can give") +
                               outOfMemoryAdvice);
    } catch (const std::length_error&) {
        return refuse(out, std::string("Out of memory: the inputs need more memory than this machine can give") +
                               outOfMemoryAdvice);
    }
}
