// Replays the fuzz seed corpus and every kept crash input (fuzz/regressions) through the same
// harness rules, so the release and sanitizer suites check them without libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_input.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

// Feeds stored inputs to the table parser and to whole in-process runs, as ordinary tests. inputs
// lists the files for a target and bytes loads one; for a run, splitFuzzInput cuts the data into
// switch values and three file texts, which go through a temporary folder. The minimum counts keep
// a loop over too few files from passing unnoticed.
const std::filesystem::path fuzzDir = std::filesystem::path(QUADSEEK_SOURCE_DIR) / "fuzz";

// Both kind folders must exist for the target, even if empty, because directory_iterator throws on
// a missing one. The order of the files is unspecified, so tests must not depend on it.
std::vector<std::filesystem::path> inputs(const std::string& target) {
    std::vector<std::filesystem::path> files;
    for (const char* kind : {"corpus", "regressions"})
        for (const auto& entry : std::filesystem::directory_iterator(fuzzDir / kind / target))
            if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

std::string bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzReplay, NumericTableInputsReadWithinTheirArrays) {
    const auto files = inputs("numeric_table");
    ASSERT_GE(files.size(), 5u);
    for (const auto& file : files) {
        const std::string text = bytes(file);
        // Unlike the string, this buffer has no NUL after its last byte, so a sanitizer build can
        // notice a read past the end.
        std::vector<char> copy(text.begin(), text.end());
        const NumericTable table = parseNumericTable(copy, ' ');
        if (table.status != ReadStatus::ok) continue;
        // Both factors are widened before the product, so it is not computed in a narrower type. A
        // table of 3 rows and 2 columns must hold 6 values.
        EXPECT_EQ(table.values.size(), static_cast<std::size_t>(table.rows) * static_cast<std::size_t>(table.columns))
            << file;
    }
}

// Byte 0 reaches every search and the unknown-algorithm refusal.
TEST(FuzzReplay, FirstByteReachesEverySearchAndAnUnknownOne) {
    // One slot for each search and one for the number just past the last: five searches give slots
    // 0 to 5.
    std::vector<bool> reached(algorithms().size() + 1, false);
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t data[1] = {static_cast<std::uint8_t>(b)};
        const int number = std::stoi(splitFuzzInput(data, 1).algorithm);
        ASSERT_GE(number, 0);
        ASSERT_LT(static_cast<std::size_t>(number), reached.size());
        reached[static_cast<std::size_t>(number)] = true;
    }
    for (std::size_t n = 0; n < reached.size(); ++n) EXPECT_TRUE(reached[n]) << n;
    EXPECT_EQ(findAlgorithm(static_cast<int>(algorithms().size())), nullptr);
}

TEST(FuzzReplay, RunInputsGiveOneResultLineOrOneRefusal) {
    const auto files = inputs("run");
    ASSERT_GE(files.size(), 7u);
    int searched = 0, unknownAlgorithm = 0;
    for (const auto& file : files) {
        const std::string data = bytes(file);
        const FuzzRun run = splitFuzzInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        // Skipped inputs count towards neither total below, so adding large files does not help to
        // meet the minimums.
        if (!smallEnough(run)) continue;
        TempDir dir;
        std::string out;
        const int status = runInProcess({"-a", run.algorithm, "-k", run.kernel, "-c", dir.write("c", run.clusters),
                                         "-f", dir.write("f", run.features), "-h", dir.write("h", run.hist)},
                                        out);
        ASSERT_TRUE(status == 1 || status == 2) << file;
        EXPECT_FALSE(out.empty()) << file;
        if (status == 1) {
            EXPECT_EQ(resultFields(out).size(), 8u) << file << ": " << out;
            ++searched;
        }
        if (out == "Unknown algorithm type: " + run.algorithm + "\n") ++unknownAlgorithm;
    }
    EXPECT_GE(searched, 5);          // the seeds reach every search, not only the refusals
    EXPECT_GE(unknownAlgorithm, 1);  // and the refusal of the number past the last search
}

}  // namespace
