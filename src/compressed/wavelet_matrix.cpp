#include "compressed/wavelet_matrix.h"

#include <bit>

namespace quadseek {

namespace {

int bitsFor(std::uint32_t limit) {
    int levels = 0;
    while (levels < 32 && (std::uint64_t{1} << levels) < limit) ++levels;
    return levels;
}

// Ones of level l before position i.
[[gnu::always_inline]] inline std::uint32_t onesBefore(const WaveletMatrix& m, int l, std::size_t i) {
    const std::size_t word = i / 64, base = static_cast<std::size_t>(l) * m.words;
    std::uint32_t ones = m.onesBefore[base + word];
    if (i % 64)
        ones += static_cast<std::uint32_t>(std::popcount(m.bits[base + word] & ((std::uint64_t{1} << (i % 64)) - 1)));
    return ones;
}

}  // namespace

WaveletMatrix buildWaveletMatrix(const std::vector<std::uint32_t>& values, std::uint32_t limit, StopRequest* stop) {
    WaveletMatrix m;
    m.levels = bitsFor(limit);
    m.length = values.size();
    m.words = m.length / 64 + 1;
    const std::size_t levels = static_cast<std::size_t>(m.levels);
    m.bits.assign(levels * m.words, 0);
    m.onesBefore.assign(levels * m.words, 0);
    m.zeros.assign(levels, 0);
    std::vector<std::uint32_t> current = values, next(values.size());
    // From the highest bit down: each level holds a bit of the sequence as the levels above have
    // stably sorted it, zeros first.
    for (int l = m.levels - 1, level = 0; l >= 0; --l, ++level) {
        checkStopNow(stop);
        std::uint64_t* row = m.bits.data() + static_cast<std::size_t>(level) * m.words;
        std::size_t zeros = 0;
        for (std::size_t i = 0; i < current.size(); ++i)
            if ((current[i] >> l) & 1u) row[i / 64] |= std::uint64_t{1} << (i % 64);
            else ++zeros;
        std::uint32_t ones = 0;
        for (std::size_t w = 0; w < m.words; ++w) {
            m.onesBefore[static_cast<std::size_t>(level) * m.words + w] = ones;
            ones += static_cast<std::uint32_t>(std::popcount(row[w]));
        }
        m.zeros[static_cast<std::size_t>(level)] = static_cast<std::uint32_t>(zeros);
        std::size_t z = 0, o = zeros;
        for (const std::uint32_t v : current) next[(v >> l) & 1u ? o++ : z++] = v;
        current.swap(next);
    }
    return m;
}

std::uint64_t waveletMatrixBytes(std::size_t length, std::uint32_t limit) {
    const std::uint64_t levels = static_cast<std::uint64_t>(bitsFor(limit)), words = length / 64 + 1;
    // The bits and counts of every level, and two copies of the sequence while building.
    return levels * words * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) + levels * sizeof(std::uint32_t) +
           2 * static_cast<std::uint64_t>(length) * sizeof(std::uint32_t);
}

namespace {

[[gnu::always_inline]] inline std::uint32_t countBelowWith(const WaveletMatrix& m, std::size_t begin, std::size_t end,
                                                           std::uint32_t value) {
    if (begin >= end) return 0;
    if (m.levels < 32 && value >= (std::uint64_t{1} << m.levels)) return static_cast<std::uint32_t>(end - begin);
    std::uint32_t below = 0;
    for (int level = 0; level < m.levels; ++level) {
        const int l = m.levels - 1 - level;
        const std::uint32_t onesB = onesBefore(m, level, begin), onesE = onesBefore(m, level, end);
        const std::size_t zerosB = begin - onesB, zerosE = end - onesE;
        if ((value >> l) & 1u) {
            // Entries with a 0 here are below `value`; follow those with a 1.
            below += static_cast<std::uint32_t>(zerosE - zerosB);
            begin = m.zeros[static_cast<std::size_t>(level)] + onesB;
            end = m.zeros[static_cast<std::size_t>(level)] + onesE;
        } else {
            begin = zerosB;
            end = zerosE;
        }
    }
    return below;
}

#if defined(__x86_64__) || defined(__i386__)
// The same count with the processor's bit count (libgcc's software count otherwise), chosen at run
// time like the layouts' other instructions: the counts are the same.
[[gnu::target("popcnt")]] std::uint32_t countBelowPopcnt(const WaveletMatrix& m, std::size_t begin, std::size_t end,
                                                         std::uint32_t value) {
    return countBelowWith(m, begin, end, value);
}

bool processorCountsBits() {
    static const bool has = __builtin_cpu_supports("popcnt");
    return has;
}
#endif

}  // namespace

std::uint32_t countBelowPortable(const WaveletMatrix& m, std::size_t begin, std::size_t end, std::uint32_t value) {
    return countBelowWith(m, begin, end, value);
}

std::uint32_t countBelow(const WaveletMatrix& m, std::size_t begin, std::size_t end, std::uint32_t value) {
#if defined(__x86_64__) || defined(__i386__)
    if (processorCountsBits()) return countBelowPopcnt(m, begin, end, value);
#endif
    return countBelowWith(m, begin, end, value);
}

}  // namespace quadseek
