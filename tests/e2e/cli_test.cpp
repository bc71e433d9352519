// Runs the real binary on small fixture files and compares its stdout bytes and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "cli/driver.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

// Holds the program's standard output and exit status to written-out expectations. Some tests
// start a separate process through runBinary or runProcess; others call the driver in this
// process, where a failing stream or state left by an earlier call can be tested. Status 0 goes
// with the usage text, 1 with a finished search, 2 with a refusal. Result lines pass through
// withoutMetrics before they are compared. good and weightedRefusal are built from this constant,
// so it must stay above them.
const std::string fixtures = std::string(QUADSEEK_SOURCE_DIR) + "/tests/e2e/fixtures/";

// Compared byte for byte, tabs included and with no line feed at the end, so a change to the
// program's usage text needs the same change here.
const std::string usage =
    "Usage: Quadseek -a <alg#> -k <kernel#> -c <clstFile> \n\t\t                          -f <featrSelFile> -h <classHist>\n\n"
    "where:\n"
    "-a : Algorithm to run. 0=ESS, 1=ARCS (A-ESS), 2=Exhaustive, 3=I-ESS, 4=CESS (compressed ESS)\n"
    "-k : Histogram distance kernel fn to use. 1=Chi^2, 2=Weighted-Chi^2\n"
    "-c : Cluster file to read\n"
    "-f : List of histogram features to use (column list; indexes cluster file)\n"
    "-h : Histogram of the target object class to detect and localise\n\t\t          (column list; num entries = num features)"
    "\n-n : Boxes to report (1 to 100000, default 1): each the best box of the points the earlier ones leave"
    "\n-t : Report only boxes scoring at least this (0 is a perfect match, an empty box scores minus the\n\t\t          sum of the targets); with -t, ESS and I-ESS stop early where no box can reach it"
    "\n-o : With -n, later boxes overlap no earlier one by more than this IoU (0 up to 1, 1 excluded)"
    "\n-j : Threads one search may use (0 to 1024, default 1; 0: every core it may run on); the lines\n\t\t          are the same with any number";

std::vector<std::string> files(const std::string& c, const std::string& f, const std::string& h) {
    return {"-c", fixtures + c, "-f", fixtures + f, "-h", fixtures + h};
}

// Takes the left list by value, so shared lists such as good stay as they are. The right operand
// is spelled as a std::vector because a braced list cannot be an operand of +.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// These files pass the checks on opening and shape. Without -k the kernel reads as 0, so this list
// alone is refused.
const std::vector<std::string> good = files("clusters.txt", "features.txt", "hist.txt");

struct Case {
    std::vector<std::string> args;
    std::string output;
    int status;
};

// The order of refusals is checked too: missing switches are named as -c, then -f, then -h, files
// are opened histogram first and feature list last, and differing shapes are refused before a
// missing kernel. A word given to -k reads as 0, and 99999999999 is held at 2147483647, the
// largest 32-bit int. -a takes -1 as its value, yet in "-a -k 1" it does not take -k.
TEST(EndToEnd, RefusalsAndUsage) {
    // No file of this name may exist, or the cases that expect a failed open would get another
    // answer.
    const std::string missing = fixtures + "missing.txt";
    const Case cases[] = {
        {{}, usage, 0},
        {{"-s"}, "Must provide filename of cluster to process (-c)!\n", 2},
        {{"-c", "x"}, "Must provide filename of feature indexes (-f)!\n", 2},
        {{"-c", "x", "-f", "y"}, "Must provide filename of target histogram (-h)!\n", 2},
        {{"-h", missing, "-c", missing, "-f", missing}, "Couldn't open class histogram file: " + missing + "\n", 2},
        {{"-h", fixtures + "hist.txt", "-c", missing, "-f", missing},
         "Couldn't open ClusterID file: " + missing + "\n",
         2},
        {{"-h", fixtures + "hist.txt", "-c", fixtures + "clusters.txt", "-f", missing},
         "Couldn't open Features index file: " + missing + "\n",
         2},
        {{"-h", fixtures, "-c", missing, "-f", missing}, "Couldn't open class histogram file: " + fixtures + "\n", 2},
        {files("clusters.txt", "features.txt", "hist_row.txt") + std::vector<std::string>{"-k", "1"},
         "Number of features in feature file and class histogram file don't match", 2},
        {files("clusters.txt", "features_two.txt", "hist.txt"),
         "Number of features in feature file and class histogram file don't match", 2},
        {files("clusters.txt", "empty.txt", "empty.txt"),
         "Features index file holds no features: " + fixtures + "empty.txt\n", 2},
        {files("clusters.txt", "features.txt", "hist_nan.txt"),
         "Class histogram file holds a target that is not a number: " + fixtures + "hist_nan.txt\n", 2},
        {files("empty.txt", "features.txt", "hist.txt"),
         "Bad ClusterID file: " + fixtures + "empty.txt: it holds no rows\n", 2},
        {files("clusters_two_columns.txt", "features.txt", "hist.txt"),
         "Bad ClusterID file: " + fixtures + "clusters_two_columns.txt: it needs three columns (x y clusterId)\n", 2},
        {files("clusters_zero.txt", "features.txt", "hist.txt"),
         "Bad ClusterID file: " + fixtures +
             "clusters_zero.txt: line 1 has a coordinate of 0, but coordinates are 1-based (1 to 65536); the file "
             "looks 0-based (its smallest x is 0): add 1 to every x and y\n",
         2},
        {good, "Unknown distance kernel type: 0\n", 2},
        {good + std::vector<std::string>{"-k", "3"}, "Unknown distance kernel type: 3\n", 2},
        {good + std::vector<std::string>{"-k", "foo"}, "Unknown distance kernel type: 0\n", 2},
        {good + std::vector<std::string>{"-k", "99999999999"}, "Unknown distance kernel type: 2147483647\n", 2},
        {good + std::vector<std::string>{"-k", "1", "-a", "5"}, "Unknown algorithm type: 5\n", 2},
        {good + std::vector<std::string>{"-k", "1", "-a", "-1"}, "Unknown algorithm type: -1\n", 2},
        {{"-c"}, "ArgParser: Switch c is missing its value\n", 2},
        {{"-a", "-k", "1"}, "ArgParser: Switch a is missing its value\n", 2},
    };
    for (const Case& c : cases) {
        std::string out;
        // The first case has no args[0] to show. Many lists begin with -c, so the printed outputs
        // are what tells failing cases apart.
        std::string label = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(runBinary(c.args, out), c.status) << label;
        EXPECT_EQ(out, c.output) << label;
    }
}

const std::string weightedRefusal = "Bad class histogram file: " + fixtures +
                                    "hist.txt: the weighted kernel (-k 2) needs every target above 0, and bin 3 "
                                    "(cluster id 30) has 0\n";

// The four searches all reach score 0, a perfect match, but settle ties differently: ESS gives the
// box 1,1,3,2 and the others 1,1,4,2, which shows which search ran. So foo is seen to run as 0 and
// 1abc as 1, while -s, -x and an operand change nothing on standard output.
TEST(EndToEnd, SearchesPrintOneResultLine) {
    const Case cases[] = {
        {good + std::vector<std::string>{"-k", "1", "-a", "0"}, "0, 1,1,3,2, _, _, 16\n", 1},
        {good + std::vector<std::string>{"-k", "1"}, "0, 1,1,3,2, _, _, 16\n", 1},  // absent -a runs ESS
        {good + std::vector<std::string>{"-k", "1", "-a", "foo"}, "0, 1,1,3,2, _, _, 16\n", 1},
        {good + std::vector<std::string>{"-k", "1", "-a", "1abc"}, "0, 1,1,4,2, _, _, 2\n", 1},
        {good + std::vector<std::string>{"-k", "1", "-a", "2"}, "0, 1,1,4,2, _, _, 10\n", 1},
        {good + std::vector<std::string>{"-k", "+1", "-a", "3", "-s", "-x", "operand"}, "0, 1,1,4,2, _, _, 6\n", 1},
        // Weighted kernel with a zero target (every score would be NaN or minus infinity): refused.
        {good + std::vector<std::string>{"-k", "2", "-a", "1"}, weightedRefusal, 2},
        {good + std::vector<std::string>{"-k", "2", "-a", "2"}, weightedRefusal, 2},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(runBinary(c.args, out), c.status) << c.args.back();
        // Refusals take this path too, so withoutMetrics has to leave text that is not a result
        // line unchanged.
        EXPECT_EQ(withoutMetrics(out), c.output) << c.args.back();
    }
}

// The five searches agree on the score and on three sides of the box (left 75, right 96, bottom
// 86), while the top lies anywhere from 59 to 70. The last field is not blanked, so it has to
// match as well.
TEST(EndToEnd, ShippedExampleRunsEverySearch) {
    const std::string dir = std::string(QUADSEEK_SOURCE_DIR) + "/examples/synthetic/";
    // Indexed by the -a number, so this list and the loop bound below have to change together.
    const std::string expected[] = {
        "-0.806349, 75,63,96,86, _, _, 235\n",  "-0.806349, 75,59,96,86, _, _, 6\n",
        "-0.806349, 75,59,96,86, _, _, 4095\n", "-0.806349, 75,69,96,86, _, _, 30\n",
        "-0.806349, 75,70,96,86, _, _, 66\n",
    };
    for (int a = 0; a < 5; ++a) {
        std::string out;
        EXPECT_EQ(runBinary({"-a", std::to_string(a), "-k", "1", "-c", dir + "clusters.txt", "-f", dir + "features.txt",
                             "-h", dir + "hist.txt"},
                            out),
                  1);
        EXPECT_EQ(withoutMetrics(out), expected[a]) << a;
    }
}

// The whole result line is pinned, last field included, so the test checks where the search stops
// as well as that it stops.
TEST(EndToEnd, ArcsEndsOnACyclingInput) {
    const std::string dir = std::string(QUADSEEK_SOURCE_DIR) + "/tests/e2e/fixtures/arcs-cycle/";
    std::string out;
    EXPECT_EQ(runBinary({"-a", "1", "-k", "1", "-c", dir + "clusters.txt", "-f", dir + "features.txt", "-h",
                         dir + "hist.txt"},
                        out),
              1);
    EXPECT_EQ(withoutMetrics(out), "223.714, 5,5,13,7, _, _, 4\n");
}

// getrusage's peak survives exec; the printed peak must be the program's own.
TEST(EndToEnd, PeakMemoryIsTheProgramsOwn) {
    ProcessRun run;
    run.args = good + std::vector<std::string>{"-k", "1", "-a", "1"};
    const ProcessResult fromShell = runProcess(run);
    // This is 1 GiB. It is set after the first run and nothing else changes, so the two runs
    // differ in the parent's size alone.
    run.parentBytes = std::size_t{1} << 30;
    const ProcessResult fromLargeParent = runProcess(run);
    const std::vector<std::string> a = resultFields(fromShell.out), b = resultFields(fromLargeParent.out);
    // Field 6 is read next, so a refusal or a short line has to stop the test here.
    ASSERT_EQ(a.size(), 8u) << fromShell.out;
    ASSERT_EQ(b.size(), 8u) << fromLargeParent.out;
    // A parent's 1 GiB would show whole; the sanitizer build's own peak moves by about half a MiB
    // from run to run under load.
    EXPECT_NEAR(std::stod(a[6]), std::stod(b[6]), 4.0);
    // Comparing the two runs cannot show an error they share. This bound, half of the parent's
    // 1024 MiB, catches a large one.
    EXPECT_LT(std::stod(b[6]), 512.0);
}

TEST(EndToEnd, InProcessWritesThatFailAreNamed) {
    // argv keeps pointers into these strings, so args must outlive it and stay unchanged once they
    // are taken.
    std::vector<std::string> args = good + std::vector<std::string>{"-k", "1", "-a", "0"};
    std::vector<const char*> argv{"quadseek"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    // One argv serves the three cases through argc alone: all 11 entries make a search, 1 leaves
    // just the program name and brings the usage text, and 2 ends after -c.
    const struct {
        int argc;
        std::string errors;
    } cases[] = {
        {static_cast<int>(argv.size()), "quadseek: cannot write the result: the output stream failed\n"},
        {1, "quadseek: cannot write the usage text: the output stream failed\n"},
        {2, "quadseek: cannot write the message: the output stream failed\n"},  // -c with no value
    };
    for (const auto& c : cases) {
        // A stream without a buffer starts with badbit set, so whatever is written to it fails.
        std::ostream failing(nullptr);
        std::ostringstream err;
        EXPECT_EQ(runQuadseek(c.argc, argv.data(), failing, err), exitCannotWrite) << c.errors;
        EXPECT_EQ(err.str(), c.errors);
    }
    std::ostringstream out, err;  // and a run after them is unaffected
    EXPECT_EQ(runQuadseek(static_cast<int>(argv.size()), argv.data(), out, err), exitSearched);
    EXPECT_EQ(withoutMetrics(out.str()), "0, 1,1,3,2, _, _, 16\n");
    EXPECT_EQ(err.str(), "");
}

// A refusal from the argument parser runs between two equal searches, so state left by the stopped
// parse would show in the second.
TEST(EndToEnd, InProcessRunsKeepNoState) {
    std::vector<std::string> args = good + std::vector<std::string>{"-k", "1", "-a", "0"};
    std::string first, second, bad;
    EXPECT_EQ(runInProcess(args, first), 1);
    EXPECT_EQ(runInProcess({"-c"}, bad), 2);
    EXPECT_EQ(runInProcess(args, second), 1);
    EXPECT_EQ(withoutMetrics(first), withoutMetrics(second));
}

// Two in-process calls in a row print what one prints, on both streams, with the same status:
// series, refusals of values and of files, warnings, every search.
TEST(EndToEnd, InProcessCallsInARowPrintWhatOnePrints) {
    const std::vector<std::string> sets[] = {
        good + std::vector<std::string>{"-k", "1", "-a", "0", "-n", "3", "-o", "0.3", "-t", "-5"},
        good + std::vector<std::string>{"-k", "2", "-a", "cess", "-n", "2", "-j", "2"},
        good + std::vector<std::string>{"-k", "1", "-a", "foo", "-n", "0"},
        good + std::vector<std::string>{"-k", "1", "-a", "3", "-Z"},
        files("clusters.txt", "features_two.txt", "hist.txt") + std::vector<std::string>{"-k", "1", "-a", "1"},
        {"-c", fixtures + "missing.txt", "-f", fixtures + "features.txt", "-h", fixtures + "hist.txt"},
        good + std::vector<std::string>{"-k", "1", "-a", "2", "-n", "2"},
        good + std::vector<std::string>{"-k", "1", "-a", "1", "-n", "2", "-o", "0"},
    };
    for (const std::vector<std::string>& args : sets) {
        std::string out[2], err[2];
        // The first call sets what the second must match, so this loop checks repeatability; the
        // tests with written-out texts check that the output is right.
        const int first = runInProcess(args, out[0], err[0]);
        EXPECT_EQ(runInProcess(args, out[1], err[1]), first) << out[0];
        EXPECT_EQ(withoutMetrics(out[1]), withoutMetrics(out[0]));
        EXPECT_EQ(err[1], err[0]);
    }
}

}  // namespace
