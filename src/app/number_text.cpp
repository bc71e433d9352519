/*
 * Strict and lenient readers of decimal text. The lenient one clamps and stops at the first
 * foreign character; the others accept or refuse the text as a whole and write their outputs only
 * on success, so a caller's earlier value survives a refusal.
 */
#include "app/number_text.h"

#include <climits>
#include <cmath>

#include "input/plain_number.h"

namespace quadseek {

int decimalTextToInt(const char* text) {
    if (!text) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (isPlainSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once value passes INT_MAX + 1, further digits are skipped, so long long cannot overflow;
        // 2147483648 itself stays exact, which a negative INT_MIN needs.
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Moves p past digits; returns how many.
int skipDigits(const char*& p) {
    int n = 0;
    while (isDigit(*p)) ++p, ++n;
    return n;
}

}  // namespace

bool readWholeNumber(const char* text, int most, int& value) {
    if (!text || !isDigit(*text)) return false;
    long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (!isDigit(*p)) return false;
        v = v * 10 + (*p - '0');
        // Checked at each digit, so v never exceeds 10 * most + 9 however long the text.
        if (v > most) return false;
    }
    if (v < 1) return false;
    value = static_cast<int>(v);
    return true;
}

bool readDecimalNumber(const char* text, double& value) {
    if (!text) return false;
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    int digits = skipDigits(p);
    if (*p == '.') {
        ++p;
        digits += skipDigits(p);
    }
    // Digits on both sides count together: "5." and ".5" pass, "." does not.
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (skipDigits(p) == 0) return false;
    }
    if (*p != '\0') return false;
    const double v = plainStrtod(text, nullptr);
    // Names were refused above, so infinity here means overflow.
    if (std::isinf(v)) return false;
    value = v;
    return true;
}

bool readDecimalFraction(const char* text, std::int64_t& numerator, std::int64_t& scale) {
    if (!text) return false;
    const char* p = text;
    bool whole = false;  // a nonzero digit before the point: 1 or more
    int digits = 0;
    for (; isDigit(*p); ++p, ++digits) whole = whole || *p != '0';
    std::int64_t n = 0, s = 1;
    if (*p == '.') {
        for (++p; isDigit(*p); ++p, ++digits) {
            // A seventh decimal is refused, even a zero. "0.25" ends with n = 25, s = 100.
            if (s == 1000000) return false;
            n = n * 10 + (*p - '0');
            s *= 10;
        }
    }
    if (*p != '\0' || digits == 0 || whole) return false;
    numerator = n;
    scale = s;
    return true;
}

}  // namespace quadseek
