#pragma once

#include <cstdint>

namespace quadseek {

// An inclusive interval of 16-bit coordinates: lo in the low half, hi in the high half.
using PackedSpan = std::uint32_t;

inline constexpr PackedSpan packSpan(int lo, int hi) {
    return static_cast<PackedSpan>(lo & 0xFFFF) | (static_cast<PackedSpan>(hi & 0xFFFF) << 16);
}
inline constexpr PackedSpan singleSpan(int v) { return packSpan(v, v); }
inline constexpr int spanLo(PackedSpan s) { return static_cast<int>(s & 0xFFFFu); }
inline constexpr int spanHi(PackedSpan s) { return static_cast<int>(s >> 16); }
inline constexpr int spanWidth(PackedSpan s) { return spanHi(s) - spanLo(s); }

// Score of an empty span or box set.
inline constexpr double worstScore = -1e30;

}  // namespace quadseek
