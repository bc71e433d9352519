#pragma once

// How a fuzz input becomes one whole run, shared by the fuzz target and the replay test.
// Byte 0 picks the algorithm, byte 1 the kernel, the rest holds the cluster file, the feature list and
// the class histogram separated by the first two '#' (a byte the number format never uses).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/numeric_table.h"
#include "search/algorithms.h"

using namespace quadseek;

struct FuzzRun {
    std::string algorithm, kernel;
    std::string clusters, features, hist;
};

inline FuzzRun splitFuzzInput(const std::uint8_t* data, std::size_t size) {
    FuzzRun run;
    // 0 to algorithms().size() - 1 are the searches, the next an unknown one; 1, 2 the kernels, 0 an
    // unknown one.
    const std::size_t choices = algorithms().size() + 1;
    run.algorithm = std::to_string(size > 0 ? data[0] % choices : 0);
    run.kernel = std::to_string(size > 1 ? data[1] % 3 : 1);
    std::string rest = size > 2 ? std::string(reinterpret_cast<const char*>(data) + 2, size - 2) : std::string();
    std::string* parts[3] = {&run.clusters, &run.features, &run.hist};
    int part = 0;
    for (char c : rest) {
        if (c == '#' && part < 2) ++part;
        else *parts[part] += c;
    }
    return run;
}

// Runs stay short: images up to maxFuzzExtent on each side, a few bins. Larger inputs are skipped,
// not refused: what they exercise beyond this is size, which the end-to-end tests cover.
inline constexpr double maxFuzzExtent = 48;
inline constexpr int maxFuzzBins = 24;

inline bool smallEnough(const FuzzRun& run) {
    std::vector<char> text(run.clusters.begin(), run.clusters.end());
    NumericTable clusters = parseNumericTable(text, ' ');
    if (clusters.status == ReadStatus::ok && clusters.columns >= 2)
        for (int r = 0; r < 2 * clusters.rows; ++r)
            if (clusters.values[static_cast<std::size_t>(r)] > maxFuzzExtent + 1) return false;
    std::vector<char> ftext(run.features.begin(), run.features.end());
    NumericTable features = parseNumericTable(ftext, ' ');
    return features.rows <= maxFuzzBins && features.columns <= maxFuzzBins;
}
