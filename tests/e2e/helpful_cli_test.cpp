// --help and --version alone, names for -a and -k, and warnings on standard error where a reading is
// a likely mistake; standard output and the status stay what they were for every other command line.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace quadseek;

namespace {

// Checks the conveniences of the command line: --help and --version, names for algorithms and
// kernels, and warnings for doubtful values and fields. Most checks are relative: a run by name
// must print what the run by number prints, once withoutMetrics has blanked the varying fields.
// Warnings are collected apart from standard output, so a test can show that a warning leaves the
// result and the status alone. caseArgs builds the command lines for the name and value tests.
const std::string fixtures = std::string(QUADSEEK_SOURCE_DIR) + "/tests/e2e/fixtures/";
const std::string clusters = fixtures + "clusters.txt", features = fixtures + "features.txt",
                  hist = fixtures + "hist.txt";
// Targets above 0, as the weighted kernel needs.
const std::string positiveHist = fixtures + "hist_positive.txt";

// Picks the histogram to suit the kernel, since the weighted one refuses a target of 0.
// "Weighted-Chi^2" is lowered to "weighted-chi^2", matches the prefix and gets positiveHist; "foo"
// gets hist. A name and its number therefore run on the same files. The cast to unsigned char is
// needed because std::tolower is undefined for negative values other than EOF.
std::vector<std::string> caseArgs(const std::string& a, const std::string& k) {
    std::string lower = k;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool weighted = lower == "2" || lower.rfind("weighted", 0) == 0;  // any spelling of -k 2
    return {"-a", a, "-k", k, "-c", clusters, "-f", features, "-h", weighted ? positiveHist : hist};
}

TEST(HelpfulCli, HelpAndVersionOnlyAlone) {
    std::string usage, out;
    ASSERT_EQ(runInProcess({}, usage), 0);
    ASSERT_EQ(runInProcess({"--help"}, out), 0);
    // rfind with position 0 matches at the start only, so the help text has to begin with the
    // whole usage text and a line feed.
    EXPECT_EQ(out.rfind(usage + "\n", 0), 0u);
    EXPECT_NE(out.find("-a ess, arcs, exhaustive, iess, cess; -k chi2, weighted-chi2"), std::string::npos) << out;
    ASSERT_EQ(runInProcess({"--version"}, out), 0);
    EXPECT_EQ(out, std::string("quadseek ") + QUADSEEK_PROJECT_VERSION + "\n");
    std::string binaryOut;
    EXPECT_EQ(runBinary({"--version"}, binaryOut), 0);
    EXPECT_EQ(binaryOut, out);
    // Anywhere else they are switch letters, as they always were.
    EXPECT_EQ(runInProcess({"--help", "-s"}, out), 2);
    // Read as letters, --help reaches h, which needs a value, and the following -s is not taken
    // for one. In --version the letters before o take no value, and the n behind o does not serve
    // as its value.
    EXPECT_EQ(out, "ArgParser: Switch h is missing its value\n");
    EXPECT_EQ(runInProcess({"-s", "--version"}, out), 2);
    EXPECT_EQ(out, "ArgParser: Switch o is missing its value\n");  // -o takes a value since the overlap limit
}

TEST(HelpfulCli, NamesRunAsTheirNumbers) {
    const std::pair<const char*, const char*> same[] = {
        {"ess", "0"}, {"arcs", "1"}, {"exhaustive", "2"}, {"iess", "3"}};
    for (const auto& [name, number] : same) {
        std::string byName, byNumber, warnings;
        EXPECT_EQ(runInProcess(caseArgs(name, "weighted-chi2"), byName, warnings), 1) << name;
        EXPECT_EQ(runInProcess(caseArgs(number, "2"), byNumber), 1) << name;
        EXPECT_EQ(withoutMetrics(byName), withoutMetrics(byNumber)) << name;
        EXPECT_EQ(warnings, "") << name;
    }
}

// The docs' and the usage text's spellings, in any case, on the program itself.
TEST(HelpfulCli, NamesInAnyCaseAndTheUsageTextsSpellings) {
    struct Case {
        const char* a;
        const char* k;
        const char* numbers[2];
    };
    const Case cases[] = {
        {"ESS", "Chi^2", {"0", "1"}},
        {"ARCS", "CHI2", {"1", "1"}},
        {"A-ESS", "Weighted-Chi^2", {"1", "2"}},
        {"Exhaustive", "weighted-CHI2", {"2", "2"}},
        {"I-ESS", "chi^2", {"3", "1"}},
        {"iEsS", "Chi2", {"3", "1"}},
        {"CESS", "Weighted-chi2", {"4", "2"}},
    };
    for (const Case& c : cases) {
        std::string byName, byNumber, warnings;
        // The separate process is held to its status here; the in-process call then refills byName
        // with the line that is compared.
        EXPECT_EQ(runBinary(caseArgs(c.a, c.k), byName), 1) << c.a << " " << c.k;
        EXPECT_EQ(runInProcess(caseArgs(c.a, c.k), byName, warnings), 1) << c.a << " " << c.k;
        EXPECT_EQ(runInProcess(caseArgs(c.numbers[0], c.numbers[1]), byNumber), 1) << c.a;
        EXPECT_EQ(withoutMetrics(byName), withoutMetrics(byNumber)) << c.a << " " << c.k;
        EXPECT_EQ(warnings, "") << c.a << " " << c.k;
    }
}

TEST(HelpfulCli, ValuesThatAreNoNumberWarnAndReadAsBefore) {
    struct Case {
        std::string a, k;
        int status;
        // Holds an -a value whose run must print the same line, or is empty for refused cases,
        // whose exact texts are checked after the loop.
        std::string outputLike;  // the output of this command line without warnings
        std::string warnings;
    };
    const std::string aWarning =
        "quadseek: warning: -a foo is neither a number nor a name (ess, arcs, exhaustive, iess, cess); it reads as 0\n";
    const std::string kWarning =
        "quadseek: warning: -k foo is neither a number nor a name (chi2, weighted-chi2); it reads as 0\n";
    // A warning depends on how the value reads, not on whether it is accepted: 1abc starts with a
    // digit, reads as 1 and passes silently, and 7 is a number, so it is refused without a
    // warning.
    const Case cases[] = {
        {"foo", "1", 1, "0", aWarning},
        {"1abc", "1", 1, "1", ""},
        {"0", "foo", 2, "", kWarning},
        {"7", "1", 2, "", ""},
    };
    for (const Case& c : cases) {
        std::string out, warnings, expected;
        EXPECT_EQ(runInProcess(caseArgs(c.a, c.k), out, warnings), c.status) << c.a << " " << c.k;
        EXPECT_EQ(warnings, c.warnings) << c.a << " " << c.k;
        if (!c.outputLike.empty()) {
            runInProcess(caseArgs(c.outputLike, c.k), expected);
            EXPECT_EQ(withoutMetrics(out), withoutMetrics(expected));
        }
    }
    std::string out;
    runInProcess(caseArgs("0", "foo"), out);
    EXPECT_EQ(out, "Unknown distance kernel type: 0\n");
    runInProcess(caseArgs("7", "1"), out);
    EXPECT_EQ(out, "Unknown algorithm type: 7\n");
}

TEST(HelpfulCli, FieldsThatAreNotNumbersWarn) {
    TempDir dir;
    // Neither a comma nor a tab separates fields, so each file holds a single value, 10 and 2. The
    // shapes still match at one row by one column, and the search runs with warnings. The
    // histogram's warning comes first.
    const std::string f = dir.write("features.txt", "10,20,30\n"), h = dir.write("hist.txt", "2\t1\n");
    std::string out, warnings;
    EXPECT_EQ(runInProcess({"-a", "0", "-k", "1", "-c", clusters, "-f", f, "-h", h}, out, warnings), 1);
    EXPECT_EQ(warnings, "quadseek: warning: " + h +
                            " line 1 field 1 \"2\\t1\" reads as 2; fields are separated by single blanks\n"
                            "quadseek: warning: " +
                            f + " line 1 field 1 \"10,20,30\" reads as 10; fields are separated by single blanks\n");
    // At most three lines of them per file, then how many more.
    const std::string many = dir.write("many.txt", "a\nb\nc\nd\ne\n");
    // One file serves as both feature list and histogram, so the shapes match. Its five lines are
    // all words: a, b and c are reported, and the other two are counted as "2 more".
    EXPECT_EQ(runInProcess({"-a", "0", "-k", "1", "-c", clusters, "-f", many, "-h", many}, out, warnings), 1);
    EXPECT_NE(warnings.find(many + " line 3 field 1 \"c\" reads as 0;"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("quadseek: warning: " + many + " has 2 more such fields\n"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("\"d\""), std::string::npos) << warnings;
}

TEST(HelpfulCli, EmptyClusterFieldIsNamed) {
    TempDir dir;
    struct Case {
        std::string text;
        std::string problem;
    };
    // Each single blank ends a field, so a leading blank makes field 1 empty and a double blank
    // after the first number makes field 2 empty. Such a field must not be mistaken for a written
    // 0, whose message advises adding 1 to the coordinates.
    const Case cases[] = {
        {" 1 1 10\n",
         "line 1 has a coordinate that is not a number from 1 to 65536 (field 1 is empty: fields are separated by single blanks)"},
        {"1 1 10\n2  1 20\n",
         "line 2 has a coordinate that is not a number from 1 to 65536 (field 2 is empty: fields are separated by single blanks)"},
        // A written 0 gets the message for 0-based files; a blank line adds no point.
        {"0 1 10\n",
         "line 1 has a coordinate of 0, but coordinates are 1-based (1 to 65536); the file looks 0-based "
         "(its smallest x is 0): add 1 to every x and y"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("c.txt", c.text);
        std::string out;
        // The feature list and histogram are the good fixtures, so the refusal can come from the
        // cluster text alone.
        EXPECT_EQ(runInProcess({"-a", "0", "-k", "1", "-c", path, "-f", features, "-h", hist}, out), 2);
        EXPECT_EQ(out, "Bad ClusterID file: " + path + ": " + c.problem + "\n");
    }
}

}  // namespace
