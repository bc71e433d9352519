#pragma once

// Decimal text to int: skips leading white space, optional sign, digits up to the first other
// character; no digits gives 0, and values beyond an int clamp to its nearest limit.
int decimalTextToInt(const char* text);
