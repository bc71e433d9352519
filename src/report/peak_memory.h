#pragma once

#include <cstdint>

// Peak resident memory of the process in bytes, 0 when the platform cannot tell.
std::uint64_t peakWorkingSetBytes();
