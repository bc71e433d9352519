#pragma once

#include <cstdint>

namespace quadseek {

// Peak resident memory of the process since it started, in bytes; 0 when the platform cannot tell.
std::uint64_t peakWorkingSetBytes();

// Large blocks are mapped on their own and given back when freed, with a fixed threshold: glibc
// would raise it after the first large block is freed (a series' first layout, say), and the later
// searches' blocks would then stay in the heap past their use, the peak above the live memory.
void returnLargeBlocksWhenFreed();

}  // namespace quadseek
