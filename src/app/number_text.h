#pragma once

#include <cstdint>

namespace quadseek {

// Decimal text to int: skips leading white space, optional sign, digits up to the first other
// character; no digits gives 0, and values beyond an int clamp to its nearest limit.
int decimalTextToInt(const char* text);

// Digits alone (no sign, no blanks) for a whole number from 1 to `most`.
bool readWholeNumber(const char* text, int most, int& value);

// Wholly a decimal number: optional sign, digits with an optional point (at least one digit),
// an optional exponent; no blanks, no hex, no names. False also when it overflows to infinity
// (an underflow to 0 is fine).
bool readDecimalNumber(const char* text, double& value);

// A decimal number from 0 up to 1, 1 excluded, with at most 6 digits after the point, read as the
// fraction numerator / 10^(digits after the point) it is written as: digits with an optional point
// (at least one digit); no sign, no exponent, no blanks.
bool readDecimalFraction(const char* text, std::int64_t& numerator, std::int64_t& scale);

}  // namespace quadseek
