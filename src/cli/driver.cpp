#include "cli/driver.h"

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
#include "scoring/kernels.h"
#include "scoring/scoring.h"
#include "search/algorithms.h"

namespace {

constexpr int maxBoxesLimit = 100000;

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

// Empty when -n, -t and -o, where given, are numbers they can be (and -o comes with -n); otherwise
// the refusal. Without -n there is one box, with or without -t.
std::string badOption(const ArgParser& parser, SeriesOptions& options) {
    if (parser.isSet('n') && !readWholeNumber(parser.valueOf('n'), maxBoxesLimit, options.maxBoxes))
        return std::string("Bad value for -n (a whole number from 1 to 100000): ") + parser.valueOf('n') + "\n";
    double threshold = 0.0;
    if (parser.isSet('t')) {
        if (!readDecimalNumber(parser.valueOf('t'), threshold))
            return std::string("Bad value for -t (a finite decimal number): ") + parser.valueOf('t') + "\n";
        options.threshold = threshold;
    }
    if (parser.isSet('o')) {
        if (!parser.isSet('n')) return "-o needs -n\n";
        OverlapFraction f;
        if (!readDecimalFraction(parser.valueOf('o'), f.numerator, f.scale))
            return std::string("Bad value for -o (a number from 0 up to 1, 1 excluded): ") + parser.valueOf('o') + "\n";
        options.overlap = f;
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

// Empty when all three were read; the first that was not is reported.
std::string readInputs(const InputPaths& paths, Inputs& in) {
    // Each table may take what the memory guard would allow a search now.
    in.classHist = readNumericTable(paths.hist, ' ', memoryLimit().bytes);
    if (std::string p = readProblem(in.classHist, "Couldn't open class histogram file: ", "class histogram", paths.hist);
        !p.empty())
        return p;
    in.clusterTable = readNumericTable(paths.clusters, ' ', memoryLimit().bytes);
    if (std::string p = readProblem(in.clusterTable, "Couldn't open ClusterID file: ", "ClusterID", paths.clusters);
        !p.empty())
        return p;
    in.featureList = readNumericTable(paths.features, ' ', memoryLimit().bytes);
    return readProblem(in.featureList, "Couldn't open Features index file: ", "Features index", paths.features);
}

bool hasNanTarget(const NumericTable& classHist) {
    for (double v : classHist.values)
        if (std::isnan(v)) return true;
    return false;
}

// Empty when the inputs can be joined into an image and searched; otherwise the refusal.
std::string inputProblem(const InputPaths& paths, const Inputs& in, Output& out) {
    if (in.featureList.columns != in.classHist.columns || in.featureList.rows != in.classHist.rows) {
        // Standard output keeps the message callers match; the shapes go to standard error.
        out.err << "quadseek: " << paths.features << " has " << shapeText(in.featureList) << ", " << paths.hist
                << " has " << shapeText(in.classHist) << "\n";
        out.err.flush();
        return "Number of features in feature file and class histogram file don't match";
    }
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

// A result line that could not be written ends the series.
struct WriteFailed {};

int search(const AlgorithmInfo& algorithm, const PointImage& image, const Scoring& scoring,
           const SeriesOptions& options, Output& out) {
    try {
        algorithm.series(image, scoring, options, [&](const ResultLine& line) {
            errno = 0;
            out.out << formatResultLine(line);
            out.out.flush();
            if (!out.out) throw WriteFailed{};
        });
    } catch (const std::bad_alloc&) {
        // Growth no estimate foresees, such as a branch-and-bound queue.
        return refuse(out, std::string("Out of memory: ") + algorithm.name +
                               " needs more memory than this machine can give" + outOfMemoryAdvice);
    } catch (const WriteFailed&) {
    }
    return checked(out, "result", exitSearched);
}

int run(int argc, const char* const* argv, Output& out) {
    ArgParser parser(argc, argv, "akcfhnto", "s");
    if (argc == 1) {
        errno = 0;
        printUsage(out.out);
        return checked(out, "usage text", exitUsage);
    }
    InputPaths paths{};
    if (std::string p = missingPath(parser, paths); !p.empty()) return refuse(out, p);
    SeriesOptions options;
    if (std::string p = badOption(parser, options); !p.empty()) return refuse(out, p);
    Inputs in;
    if (std::string p = readInputs(paths, in); !p.empty()) return refuse(out, p);
    if (std::string p = inputProblem(paths, in, out); !p.empty()) return refuse(out, p);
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
    return search(*algorithm, image, scoring, options, out);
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
