// The wavelet matrix's counts against a plain count, with and without the processor's bit count.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compressed/wavelet_matrix.h"

using namespace quadseek;

namespace {

// Random values go into one matrix per trial, and both counting functions must agree with a direct
// loop over the same range.
TEST(WaveletMatrix, CountsBelowAValueAsAPlainScanWithEitherBitCount) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 40; ++trial) {
        // Odd trials draw a limit of 1 to 5, so values repeat heavily; the added 1 keeps the
        // modulo below from dividing by zero.
        const std::uint32_t limit = 1 + static_cast<std::uint32_t>(rng() % (trial % 2 ? 5 : 3000));
        std::vector<std::uint32_t> values(rng() % 400);
        for (std::uint32_t& v : values) v = static_cast<std::uint32_t>(rng() % limit);
        const WaveletMatrix m = buildWaveletMatrix(values, limit);
        for (int ask = 0; ask < 200; ++ask) {
            // The ends are drawn independently, so begin may exceed end; the loop then counts 0,
            // and both functions must too.
            const std::size_t begin = values.empty() ? 0 : rng() % (values.size() + 1);
            const std::size_t end = values.empty() ? 0 : rng() % (values.size() + 1);
            // Reaches limit + 1, beyond every stored value, where the whole range counts.
            const std::uint32_t value = static_cast<std::uint32_t>(rng() % (limit + 2));
            std::uint32_t plain = 0;
            for (std::size_t i = begin; i < end; ++i) plain += values[i] < value;
            EXPECT_EQ(countBelow(m, begin, end, value), plain);
            EXPECT_EQ(countBelowPortable(m, begin, end, value), plain);
        }
    }
}

}  // namespace
