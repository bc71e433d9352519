#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "input/numeric_table.h"
#include "input/point_image.h"
#include "layouts/ess_layout.h"
#include "scoring/kernels.h"
#include "scoring/scoring.h"
#include "search/algorithms.h"
#include "search/result_line.h"
#include "support/random_images.h"

using namespace quadseek;

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string write(const std::string& name, const std::string& text) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The scoring state of a run, owning the targets it points at.
struct TestScoring {
    NumericTable classHist;
    Scoring scoring;
};
std::unique_ptr<TestScoring> makeTestScoring(const PointImage& image, const std::vector<double>& targets,
                                             KernelFn kernel = chiSquaredSimilarity);

// What a run scores with, as the driver builds it.
Scoring scoringFor(const PointImage& image, const NumericTable& classHist, KernelFn kernel);

// Expects two result lines to print the same score (to the bit), box and count.
void expectSameLine(const ResultLine& a, const ResultLine& b, const std::string& what);

// The line of a search's series of one box (no options): its best box.
ResultLine bestBox(const AlgorithmInfo& info, const PointImage& image, const Scoring& scoring);
ResultLine bestBox(Algorithm algorithm, const PointImage& image, const Scoring& scoring);

// Every line of a search's series.
std::vector<ResultLine> seriesLines(const AlgorithmInfo& info, const PointImage& image, const Scoring& scoring,
                                    const SeriesOptions& options);

// Options of a trial of the random tests: one box, several, with a threshold, with an overlap limit.
SeriesOptions trialOptions(int trial, double threshold);

// Turns off the processor's instructions that an ESS layout chooses at run time (the bit count, AVX2).
void withoutProcessorInstructions(EssLayout& layout);

// A class histogram of one target per line.
NumericTable histOf(const std::vector<double>& targets);

PointImage makeImage(int extentX, int extentY, int numBins, const std::vector<FeaturePoint>& points);

// Exact score of one box: table entries at its exact counts, summed in bin order.
double exactBoxScore(const PointImage& image, const Scoring& scoring, int x1, int y1, int x2, int y2);

struct Box {
    int x1, y1, x2, y2;
    double score;
};
// Best exact score over every box; ties keep the first in (y1, y2, x1, x2) order.
Box bruteForceBest(const PointImage& image, const Scoring& scoring);

// Runs the program in-process; returns the status and fills the output (and the warnings).
int runInProcess(const std::vector<std::string>& args, std::string& output);
int runInProcess(const std::vector<std::string>& args, std::string& output, std::string& warnings);

// Splits a result line into its eight fields (empty when it is not one).
std::vector<std::string> resultFields(const std::string& line);

// Every result line with its time and memory fields blanked; any other text unchanged.
std::string withoutMetrics(const std::string& text);

// Runs the real binary with stdout captured; its exit status, or -1 when a signal ended it.
int runBinary(const std::vector<std::string>& args, std::string& output);

// How runProcess starts the real binary.
struct ProcessRun {
    std::vector<std::string> args;
    std::string stdoutPath;               // standard output to this file; "" captures it
    bool stdoutReaderGone = false;        // standard output a pipe whose reading end is closed
    std::uint64_t addressSpaceLimit = 0;  // soft RLIMIT_AS of the binary, 0 for none
    std::uint64_t fileSizeLimit = 0;      // soft RLIMIT_FSIZE of the binary (ulimit -f), 0 for none
    std::size_t parentBytes = 0;          // touched by the child before it becomes the binary
};
struct ProcessResult {
    int status;  // exit status, 128 + the signal that ended it, or -1 when it could not start
    std::string out, err;
};
// Runs the binary and waits for it; one that has not ended after two minutes is killed (status 137).
ProcessResult runProcess(const ProcessRun& run);
