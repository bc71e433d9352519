// -n, -t and -o through the real binary: refusals, several lines, a threshold that says "not here".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

using namespace quadseek;

namespace {

const std::string fixtures = std::string(QUADSEEK_SOURCE_DIR) + "/tests/e2e/fixtures/";
const std::string example = std::string(QUADSEEK_SOURCE_DIR) + "/examples/synthetic/";

std::vector<std::string> withFiles(const std::string& dir, std::vector<std::string> args) {
    for (const char* s : {"-c", "clusters.txt", "-f", "features.txt", "-h", "hist.txt"}) args.push_back(s);
    for (std::size_t i = args.size() - 5; i < args.size(); i += 2) args[i] = dir + args[i];
    return args;
}

TEST(BoxSeriesCli, BadValuesAreRefusedBeforeAnyFileIsRead) {
    const std::string n = "Bad value for -n (a whole number from 1 to 100000): ";
    const std::string t = "Bad value for -t (a finite decimal number): ";
    const struct {
        std::string letter, value, message;
    } cases[] = {
        {"-n", "0", n + "0\n"},
        {"-n", "-3", n + "-3\n"},
        {"-n", "2.5", n + "2.5\n"},
        {"-n", "3abc", n + "3abc\n"},
        {"-n", "1e3", n + "1e3\n"},
        {"-n", "+3", n + "+3\n"},
        {"-n", "", n + "\n"},
        {"-n", "100001", n + "100001\n"},
        {"-n", "99999999999999999999", n + "99999999999999999999\n"},
        {"-n", " 3", n + " 3\n"},
        {"-t", "nan", t + "nan\n"},
        {"-t", "inf", t + "inf\n"},
        {"-t", "1e400", t + "1e400\n"},
        {"-t", "abc", t + "abc\n"},
        {"-t", "5x", t + "5x\n"},
        {"-t", "0x10", t + "0x10\n"},
        {"-t", "", t + "\n"},
        {"-t", " 1", t + " 1\n"},
        {"-t", "1e", t + "1e\n"},
        {"-t", ".", t + ".\n"},
    };
    for (const auto& c : cases) {
        // The files do not exist: the value is checked first.
        std::string out;
        EXPECT_EQ(runBinary({"-c", "no-c", "-f", "no-f", "-h", "no-h", c.letter, c.value}, out), 2) << c.value;
        EXPECT_EQ(out, c.message) << c.value;
    }
    // A value switch needs its value; the presence of -c, -f and -h is tested first.
    std::string out;
    EXPECT_EQ(runBinary({"-c", "x", "-n"}, out), 2);
    EXPECT_EQ(out, "ArgParser: Switch n is missing its value\n");
    EXPECT_EQ(runBinary({"-c", "x", "-n", "0"}, out), 2);
    EXPECT_EQ(out, "Must provide filename of feature indexes (-f)!\n");
    // -o comes with -n and is a decimal in [0, 1) with at most 6 digits after the point.
    const std::string o = "Bad value for -o (a number from 0 up to 1, 1 excluded): ";
    EXPECT_EQ(runBinary({"-c", "no-c", "-f", "no-f", "-h", "no-h", "-o", "0.3"}, out), 2);
    EXPECT_EQ(out, "-o needs -n\n");
    for (const char* bad : {"1", "1.0", "-0.1", "abc", "", ".", "0.3x", " 0.3", "2", "1e-0"}) {
        EXPECT_EQ(runBinary({"-c", "no-c", "-f", "no-f", "-h", "no-h", "-n", "2", "-o", bad}, out), 2) << bad;
        EXPECT_EQ(out, o + bad + "\n") << bad;
    }
    // Numbers in range that are refused for how they are written say so.
    const std::string plain = "Bad value for -o (a plain decimal with at most 6 digits after the point, no exponent): ";
    for (const char* bad : {"1e-3", "0.9999999", "0.1234567", "3e-1", "+0.3", "-0"}) {
        EXPECT_EQ(runBinary({"-c", "no-c", "-f", "no-f", "-h", "no-h", "-n", "2", "-o", bad}, out), 2) << bad;
        EXPECT_EQ(out, plain + bad + "\n") << bad;
    }
    for (const char* ok : {"0", "0.", ".5", "0.999999", "00.25"})
        EXPECT_EQ(runBinary(withFiles(example, {"-a", "0", "-k", "1", "-n", "2", "-o", ok}), out), 1) << ok;
    // Values that are fine, among them an underflow to 0 and a value with exponent.
    for (const char* ok : {"1e-400", "-5", "+2.5e1", "3.", ".5", "-0"}) {
        EXPECT_EQ(runBinary(withFiles(example, {"-a", "0", "-k", "1", "-t", ok}), out), 1) << ok;
    }
    EXPECT_EQ(runBinary(withFiles(example, {"-a", "0", "-k", "1", "-n", "007"}), out), 1);
}

TEST(BoxSeriesCli, SeveralLinesAndNoLineBelowTheThreshold) {
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        // Without -n and -t: today's line.
        {{"-a", "0", "-k", "1"}, "-0.806349, 75,63,96,86, _, _, 235\n"},
        {{"-a", "0", "-k", "1", "-n", "1"}, "-0.806349, 75,63,96,86, _, _, 235\n"},
        // A threshold below the score prints it; above it, nothing, and the run still completes.
        {{"-a", "0", "-k", "1", "-t", "-1"}, "-0.806349, 75,63,96,86, _, _, 235\n"},
        {{"-a", "0", "-k", "1", "-t", "-0.5"}, ""},
        {{"-a", "3", "-k", "1", "-t", "-0.5"}, ""},
        {{"-a", "1", "-k", "1", "-t", "-0.5"}, ""},
        {{"-a", "2", "-k", "1", "-t", "0"}, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(runBinary(withFiles(example, c.args), out), 1) << c.args.back();
        EXPECT_EQ(withoutMetrics(out), c.output) << c.args.back();
    }
    // With an overlap limit the first box is still today's.
    for (const char* a : {"0", "1", "2", "3"}) {
        std::string one, limited;
        EXPECT_EQ(runBinary(withFiles(example, {"-a", a, "-k", "1"}), one), 1);
        EXPECT_EQ(runBinary(withFiles(example, {"-a", a, "-k", "1", "-n", "3", "-o", "0"}), limited), 1);
        const std::string lines = withoutMetrics(limited);
        EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), withoutMetrics(one)) << a;
    }
    // Three boxes, each on what the earlier ones leave; the first is today's.
    for (const char* a : {"0", "1", "2", "3"}) {
        std::string one, three;
        EXPECT_EQ(runBinary(withFiles(example, {"-a", a, "-k", "1"}), one), 1);
        EXPECT_EQ(runBinary(withFiles(example, {"-a", a, "-k", "1", "-n", "3"}), three), 1);
        const std::string lines = withoutMetrics(three);
        EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), withoutMetrics(one)) << a;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << a;
    }
}

}  // namespace

namespace {

TEST(BoxSeriesCli, ThreadsAreAWholeNumberCheckedAfterTheSeriesOptions) {
    const std::string j = "Bad value for -j (a whole number from 0 to 1024): ";
    std::string out;
    for (const char* bad : {"-1", "1025", "2.5", "abc", "", " 2", "+2", "1e2", "99999999999"}) {
        EXPECT_EQ(runBinary({"-c", "no-c", "-f", "no-f", "-h", "no-h", "-j", bad}, out), 2) << bad;
        EXPECT_EQ(out, j + bad + "\n") << bad;
    }
    // -n, -t and -o are checked first.
    EXPECT_EQ(runBinary({"-c", "no-c", "-f", "no-f", "-h", "no-h", "-j", "x", "-n", "0"}, out), 2);
    EXPECT_EQ(out, "Bad value for -n (a whole number from 1 to 100000): 0\n");
    EXPECT_EQ(runBinary({"-c", "no-c", "-f", "no-f", "-h", "no-h", "-j", "x", "-t", "x"}, out), 2);
    EXPECT_EQ(out, "Bad value for -t (a finite decimal number): x\n");
    EXPECT_EQ(runBinary({"-c", "no-c", "-f", "no-f", "-h", "no-h", "-j", "x", "-n", "2", "-o", "1"}, out), 2);
    EXPECT_EQ(out, "Bad value for -o (a number from 0 up to 1, 1 excluded): 1\n");
    EXPECT_EQ(runBinary({"-c", "x", "-f", "y", "-h", "z", "-j"}, out), 2);
    EXPECT_EQ(out, "ArgParser: Switch j is missing its value\n");
    // Every search prints with any number of threads what it prints alone (time and memory aside).
    for (const char* a : {"0", "1", "2", "3", "4"}) {
        std::string one;
        EXPECT_EQ(runBinary(withFiles(example, {"-a", a, "-k", "1", "-n", "3"}), one), 1) << a;
        for (const char* threads : {"0", "1", "2", "8", "1024", "000"}) {
            std::string many;
            EXPECT_EQ(runBinary(withFiles(example, {"-a", a, "-k", "1", "-n", "3", "-j", threads}), many), 1) << a;
            EXPECT_EQ(withoutMetrics(many), withoutMetrics(one)) << a << " -j " << threads;
        }
    }
}

}  // namespace
