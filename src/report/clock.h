#pragma once

#include <cstdint>

// Monotonic clock in microseconds from an arbitrary origin; only differences mean anything.
std::int64_t nowMicroseconds();
