#include "cli/driver.h"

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
#include "scoring/kernels.h"
#include "scoring/scoring.h"
#include "search/algorithms.h"
#include "search/candidate_queue.h"

namespace {

constexpr int maxBoxesLimit = 100000;
constexpr const char* outOfMemoryAdvice = " (try fewer bins, a smaller image or another algorithm)\n";

int refuse(std::ostream& out, const std::string& message) {
    out << message;
    out.flush();
    return exitRefused;
}

struct InputPaths {
    const char* clusters;
    const char* features;
    const char* hist;
};

// The three inputs, read in the order -h, -c, -f.
struct Inputs {
    NumericTable classHist;
    NumericTable clusterTable;
    NumericTable featureList;
};

// Empty when -n and -t, where given, are numbers they can be; otherwise the refusal. Without -n
// there is one box, with or without -t.
std::string badOption(const ArgParser& parser, SeriesOptions& options) {
    if (parser.isSet('n') && !readWholeNumber(parser.valueOf('n'), maxBoxesLimit, options.maxBoxes))
        return std::string("Bad value for -n (a whole number from 1 to 100000): ") + parser.valueOf('n') + "\n";
    double threshold = 0.0;
    if (parser.isSet('t')) {
        if (!readDecimalNumber(parser.valueOf('t'), threshold))
            return std::string("Bad value for -t (a finite decimal number): ") + parser.valueOf('t') + "\n";
        options.threshold = threshold;
    }
    return {};
}

// Empty when -c, -f and -h are given (tested in that order); otherwise the refusal.
std::string missingPath(const ArgParser& parser, InputPaths& paths) {
    if (!parser.isSet('c')) return "Must provide filename of cluster to process (-c)!\n";
    paths.clusters = parser.valueOf('c');
    if (!parser.isSet('f')) return "Must provide filename of feature indexes (-f)!\n";
    paths.features = parser.valueOf('f');
    if (!parser.isSet('h')) return "Must provide filename of target histogram (-h)!\n";
    paths.hist = parser.valueOf('h');
    return {};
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

// Empty when all three were read; the first that was not is reported.
std::string readInputs(const InputPaths& paths, Inputs& in) {
    in.classHist = readNumericTable(paths.hist, ' ');
    if (std::string p = readProblem(in.classHist, "Couldn't open class histogram file: ", "class histogram", paths.hist);
        !p.empty())
        return p;
    in.clusterTable = readNumericTable(paths.clusters, ' ');
    if (std::string p = readProblem(in.clusterTable, "Couldn't open ClusterID file: ", "ClusterID", paths.clusters);
        !p.empty())
        return p;
    in.featureList = readNumericTable(paths.features, ' ');
    return readProblem(in.featureList, "Couldn't open Features index file: ", "Features index", paths.features);
}

bool hasNanTarget(const NumericTable& classHist) {
    for (double v : classHist.values)
        if (std::isnan(v)) return true;
    return false;
}

// Empty when the inputs can be joined into an image and searched; otherwise the refusal.
std::string inputProblem(const InputPaths& paths, const Inputs& in) {
    if (in.featureList.columns != in.classHist.columns || in.featureList.rows != in.classHist.rows)
        return "Number of features in feature file and class histogram file don't match";
    if (in.featureList.values.empty()) return std::string("Features index file holds no features: ") + paths.features + "\n";
    if (hasNanTarget(in.classHist))
        return std::string("Class histogram file holds a target that is not a number: ") + paths.hist + "\n";
    if (std::string problem = clusterTableProblem(in.clusterTable); !problem.empty())
        return std::string("Bad ClusterID file: ") + paths.clusters + ": " + problem + "\n";
    return {};
}

KernelFn kernelNumbered(int number) {
    if (number == 1) return chiSquaredSimilarity;
    if (number == 2) return weightedChiSquaredSimilarity;
    return nullptr;
}

int search(const AlgorithmInfo& algorithm, const PointImage& image, const Scoring& scoring,
           const SeriesOptions& options, std::ostream& out) {
    try {
        algorithm.series(image, scoring, options, [&](const ResultLine& line) { printResultLine(out, line); });
    } catch (const QueueGrowthRefused& refused) {
        // The queue's growth watched: refused before it could take what the machine no longer has.
        return refuse(out, queueRefusal(algorithm.name, refused.bytes, memoryLimit()) + outOfMemoryAdvice);
    } catch (const std::bad_alloc&) {
        // Growth no estimate foresees, such as a branch-and-bound queue.
        return refuse(out, std::string("Out of memory: ") + algorithm.name +
                               " needs more memory than this machine can give" + outOfMemoryAdvice);
    }
    return exitSearched;
}

int run(int argc, const char* const* argv, std::ostream& out) {
    ArgParser parser(argc, argv, "akcfhnt", "s");
    if (argc == 1) {
        printUsage(out);
        return exitUsage;
    }
    InputPaths paths{};
    if (std::string p = missingPath(parser, paths); !p.empty()) return refuse(out, p);
    SeriesOptions options;
    if (std::string p = badOption(parser, options); !p.empty()) return refuse(out, p);
    Inputs in;
    if (std::string p = readInputs(paths, in); !p.empty()) return refuse(out, p);
    if (std::string p = inputProblem(paths, in); !p.empty()) return refuse(out, p);
    const PointImage image = buildPointImage(in.clusterTable, in.featureList);

    const int kernelNumber = decimalTextToInt(parser.valueOf('k'));
    const KernelFn kernel = kernelNumbered(kernelNumber);
    if (!kernel) return refuse(out, "Unknown distance kernel type: " + std::to_string(kernelNumber) + "\n");

    // Refuse before allocating what cannot fit; an unknown algorithm is refused once the table is built.
    const int number = decimalTextToInt(parser.valueOf('a'));
    const AlgorithmInfo* algorithm = findAlgorithm(number);
    const double* targets = in.classHist.values.data();
    BinFacts facts = binFacts(image, kernel, targets);
    if (std::string p = memoryProblem(algorithm, image, facts, memoryLimit()); !p.empty()) return refuse(out, p);
    const Scoring scoring = makeScoring(std::move(facts), kernel, targets);
    if (!algorithm) return refuse(out, "Unknown algorithm type: " + std::to_string(number) + "\n");
    watchQueueGrowth();
    return search(*algorithm, image, scoring, options, out);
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
