/*
 * Reads an int from the front of a text the way atoi does, but with a defined result for null (0)
 * and for numbers too large.
 */
#include "cli/number_text.h"

#include <cctype>
#include <climits>

int decimalTextToInt(const char* text) {
    if (!text) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Past INT_MAX + 1 further digits are consumed but not added, so value stays below
        // 21474836490 and cannot overflow; the clamps below then decide.
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
