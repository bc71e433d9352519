/*
 * Checks the SMAWK row-maxima search on square matrices whose rows are span starts and whose
 * columns are span ends. The tests hand a matrix to rowMaxima as a function; it prepares the index
 * lists and scratch, runs the batched search or the plain reference, and returns the best end and
 * score of each row. Totally monotone matrices are held to the true maxima, while arbitrary ones
 * are held only to valid ends or to agreement with the reference.
 */
#include "spans/smawk.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "reference/plain_smawk.h"
#include "scoring/packed_span.h"

using namespace quadseek;

namespace {

struct Result {
    std::vector<int> bestEnd;
    std::vector<double> bestScore;
};

// Row maxima of f by the search's SMAWK (entries up to four at a time), or by the plain one.
Result rowMaxima(int n, const std::function<double(int, int)>& f, bool plain = false) {
    const std::size_t size = static_cast<std::size_t>(n);
    // The searches receive raw pointers and n but no capacities, so these sizes alone must leave
    // enough room. For n = 4 they are 13 rows, 17 columns and 10 pairs.
    std::vector<int> rows(3 * size + 1), cols(4 * size + 1), pairRow(2 * size + 2), pairColumn(2 * size + 2);
    std::vector<double> top(size + 1), at(size + 1), pairValue(2 * size + 2);
    for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = cols[static_cast<std::size_t>(i)] = i;
    // Ends start at -1, so a row the search never fills fails the range check in
    // EndsWithinItsScratchOnArbitraryMatrices.
    Result r{std::vector<int>(size, -1), std::vector<double>(size)};
    // An end before its start is no span: it gets worstScore without a call to f, so only the
    // upper triangle of a matrix counts.
    auto entry = [&](int s, int e) { return e < s ? worstScore : f(s, e); };
    if (plain) {
        reference::smawkRowMaxima(rows.data(), n, cols.data(), n, entry, r.bestEnd.data(), r.bestScore.data());
        return r;
    }
    auto entries = [&](const int* s, const int* e, int count, double* out) {
        EXPECT_GE(count, 1);
        EXPECT_LE(count, 4);
        for (int k = 0; k < count; ++k) out[k] = entry(s[k], e[k]);
    };
    const SmawkScratch scratch{top.data(), at.data(), pairRow.data(), pairColumn.data(), pairValue.data()};
    smawkRowMaxima(rows.data(), n, cols.data(), n, entries, r.bestEnd.data(), r.bestScore.data(), scratch);
    return r;
}

TEST(Smawk, WorkedExamples) {
    Result a = rowMaxima(4, [](int s, int e) { return -std::pow(e - s - 1.0, 2); });
    EXPECT_EQ(a.bestEnd, (std::vector<int>{1, 2, 3, 3}));
    // The peak lies midway between ends s + 1 and s + 2, which tie at -0.25. Neither side wins
    // throughout: row 0 takes the later end 2, row 2 the earlier end 3.
    Result b = rowMaxima(6, [](int s, int e) { return -std::pow(e - s - 1.5, 2); });
    EXPECT_EQ(b.bestEnd, (std::vector<int>{2, 3, 3, 5, 5, 5}));
    EXPECT_EQ(b.bestScore[0], -0.25);
}

TEST(Smawk, SmallAndFlatMatrices) {
    Result one = rowMaxima(1, [](int, int) { return 3.5; });
    EXPECT_EQ(one.bestEnd, std::vector<int>{0});
    EXPECT_EQ(one.bestScore[0], 3.5);
    for (int n = 1; n <= 9; ++n) {
        Result flat = rowMaxima(n, [](int, int) { return 0.0; });
        // With all spans equal, each row must report the last column.
        EXPECT_EQ(flat.bestEnd, std::vector<int>(static_cast<std::size_t>(n), n - 1)) << n;
    }
}

TEST(Smawk, ExactOnTotallyMonotoneMatricesOfAnySize) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-5, 5);
    for (int trial = 0; trial < 400; ++trial) {
        const int n = 1 + trial % 40;
        std::vector<double> f(static_cast<std::size_t>(n)), g(static_cast<std::size_t>(n));
        for (double& v : f) v = u(rng);
        for (double& v : g) v = u(rng);
        // A positive lambda makes the matrix totally monotone: the squared term contributes 2 *
        // lambda * s * e, so later starts favour later ends, while f and g only shift whole
        // columns and rows. len runs from -20 to 20, so peaks also fall outside the matrix.
        const double lambda = std::abs(u(rng)) + 0.01, len = u(rng) * 4;
        auto entry = [&](int s, int e) {
            return f[static_cast<std::size_t>(e)] + g[static_cast<std::size_t>(s)] - lambda * std::pow(e - s - len, 2);
        };
        Result r = rowMaxima(n, entry);
        for (int s = 0; s < n; ++s) {
            double best = entry(s, s);
            for (int e = s + 1; e < n; ++e) best = std::max(best, entry(s, e));
            ASSERT_EQ(r.bestScore[static_cast<std::size_t>(s)], best) << "n=" << n << " s=" << s;
            // Checks the score at the returned end, not the end itself, so a tie may go to any of
            // the best ends.
            ASSERT_EQ(entry(s, r.bestEnd[static_cast<std::size_t>(s)]), best);
        }
    }
}

TEST(Smawk, EndsWithinItsScratchOnArbitraryMatrices) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 1 + trial % 33;
        std::vector<double> m(static_cast<std::size_t>(n * n));
        // NaN makes every ordered comparison false, and the values 0 to 6 tie often; neither gives
        // the order SMAWK relies on, so only the range of the ends is checked.
        for (double& v : m) v = trial % 3 == 0 ? std::nan("") : static_cast<double>(rng() % 7);
        Result r = rowMaxima(n, [&](int s, int e) { return m[static_cast<std::size_t>(s * n + e)]; });
        for (int s = 0; s < n; ++s) {
            ASSERT_GE(r.bestEnd[static_cast<std::size_t>(s)], 0);
            ASSERT_LT(r.bestEnd[static_cast<std::size_t>(s)], n);
        }
    }
}

// The search's SMAWK against the plain one: the same ends and scores to the bit, on matrices with
// ties, NaNs and no structure, and on totally monotone ones.
TEST(Smawk, BatchedMatchesPlain) {
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-5, 5);
    for (int trial = 0; trial < 600; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 70);
        std::vector<double> m(static_cast<std::size_t>(n * n));
        for (std::size_t i = 0; i < m.size(); ++i) {
            const std::size_t s = i / static_cast<std::size_t>(n), e = i % static_cast<std::size_t>(n);
            // In turn: many ties, about one NaN in nine, a totally monotone parabola with ties at
            // s + 3 and s + 4, and last either all zeros (trial 3) or a repeating pattern of 0 to
            // -4 (trial 7).
            switch (trial % 4) {
                case 0: m[i] = static_cast<double>(rng() % 4); break;
                case 1: m[i] = rng() % 9 == 0 ? std::nan("") : u(rng); break;
                case 2: m[i] = -std::pow(static_cast<double>(e) - static_cast<double>(s) - 3.5, 2); break;
                default: m[i] = trial % 8 == 3 ? 0.0 : -static_cast<double>((e + 7 * s) % 5); break;
            }
        }
        auto f = [&](int s, int e) { return m[static_cast<std::size_t>(s * n + e)]; };
        const Result plain = rowMaxima(n, f, true);
        const Result batched = rowMaxima(n, f);
        const std::size_t size = static_cast<std::size_t>(n);
        ASSERT_EQ(batched.bestEnd, plain.bestEnd) << "trial " << trial;
        // Bits are compared because == would reject two equal NaNs and accept 0.0 for -0.0.
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(batched.bestScore[i]),
                      std::bit_cast<std::uint64_t>(plain.bestScore[i]));
    }
}

}  // namespace
