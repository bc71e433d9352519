#include "cli/driver.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "cli/arg_parser.h"
#include "cli/memory_guard.h"
#include "cli/number_text.h"
#include "cli/read_problem.h"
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

// Where a run writes: what it prints on standard output is checked when flushed, and a text that
// cannot be written ends the run with exitCannotWrite and one line on `err` naming the reason.
struct Output {
    std::ostream& out;
    std::ostream& err;
};

// The caller clears errno before its write, so a failed write's reason is still there.
int checked(Output& o, const char* what, int status) {
    o.out.flush();
    if (o.out) return status;
    const int reason = errno;
    o.err << "quadseek: cannot write the " << what << ": "
          << (reason != 0 ? std::strerror(reason) : "the output stream failed") << "\n";
    o.err.flush();
    return exitCannotWrite;
}

int refuse(Output& o, const std::string& message) {
    errno = 0;
    o.out << message;
    return checked(o, "message", exitRefused);
}

// "200 rows x 1 column".
std::string shapeText(const NumericTable& t) {
    return std::to_string(t.rows) + (t.rows == 1 ? " row x " : " rows x ") + std::to_string(t.columns) +
           (t.columns == 1 ? " column" : " columns");
}

bool hasNanTarget(const NumericTable& classHist) {
    for (double v : classHist.values)
        if (std::isnan(v)) return true;
    return false;
}

int run(int argc, const char* const* argv, Output& out) {
    ArgParser parser(argc, argv, "akcfh", "s");
    if (argc == 1) {
        errno = 0;
        printUsage(out.out);
        return checked(out, "usage text", exitUsage);
    }
    if (!parser.isSet('c')) return refuse(out, "Must provide filename of cluster to process (-c)!\n");
    const char* clusterPath = parser.valueOf('c');
    if (!parser.isSet('f')) return refuse(out, "Must provide filename of feature indexes (-f)!\n");
    const char* featurePath = parser.valueOf('f');
    if (!parser.isSet('h')) return refuse(out, "Must provide filename of target histogram (-h)!\n");
    const char* histPath = parser.valueOf('h');

    // Each table may take what the memory guard would allow a search now.
    const NumericTable classHist = readNumericTable(histPath, ' ', memoryLimit().bytes);
    if (std::string p = readProblem(classHist, "Couldn't open class histogram file: ", "class histogram", histPath);
        !p.empty())
        return refuse(out, p);
    const NumericTable clusterTable = readNumericTable(clusterPath, ' ', memoryLimit().bytes);
    if (std::string p = readProblem(clusterTable, "Couldn't open ClusterID file: ", "ClusterID", clusterPath);
        !p.empty())
        return refuse(out, p);
    const NumericTable featureList = readNumericTable(featurePath, ' ', memoryLimit().bytes);
    if (std::string p = readProblem(featureList, "Couldn't open Features index file: ", "Features index", featurePath);
        !p.empty())
        return refuse(out, p);

    if (featureList.columns != classHist.columns || featureList.rows != classHist.rows) {
        // Standard output keeps the message callers match; the shapes go to standard error.
        out.err << "quadseek: " << featurePath << " has " << shapeText(featureList) << ", " << histPath << " has "
                << shapeText(classHist) << "\n";
        out.err.flush();
        return refuse(out, "Number of features in feature file and class histogram file don't match");
    }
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
    ResultLine result{};
    try {
        switch (algorithm) {
            case 0: result = searchEss(image, scoring); break;
            case 1: result = searchArcs(image, scoring); break;
            case 2: result = searchExhaustive(image, scoring); break;
            default: result = searchIess(image, scoring); break;
        }
    } catch (const std::bad_alloc&) {
        // Growth no estimate foresees, such as a branch-and-bound queue.
        return refuse(out, std::string("Out of memory: ") + algorithmName(algorithm) +
                               " needs more memory than this machine can give" + outOfMemoryAdvice);
    }
    errno = 0;
    out.out << formatResultLine(result);
    return checked(out, "result", exitSearched);
}

}  // namespace

int runQuadseek(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Output o{out, err};
    try {
        return run(argc, argv, o);
    } catch (const std::invalid_argument& e) {  // the parser's missing-value error
        return refuse(o, std::string(e.what()) + "\n");
    } catch (const std::bad_alloc&) {
        return refuse(o, inputsOutOfMemory);
    } catch (const std::length_error&) {
        return refuse(o, inputsOutOfMemory);
    }
}

int runQuadseek(int argc, const char* const* argv, std::ostream& out) {
    std::ostream discarded(nullptr);  // every write fails quietly
    return runQuadseek(argc, argv, out, discarded);
}
