#pragma once

#include <cstdint>

// Peak resident memory of the process since it started, in bytes; 0 when the platform cannot tell.
std::uint64_t peakWorkingSetBytes();
