/*
 * Turns the values given for -n, -t, -o and -j into checked search options. Each field of a
 * request holds a value or a refusal already made; seriesOptions sends the fields one by one
 * through checked, whose callback tests the value and stores it, and returns at the first refusal.
 * The two overlap readers give the fraction or refusal that a request can carry for -o, one from
 * text, the other from a double.
 */
#include "app/series_options.h"

#include <charconv>
#include <cmath>
#include <string>

#include "app/number_text.h"
#include "input/plain_number.h"
#include "search/worker_pool.h"

namespace quadseek {

namespace {

// Each switch's refusal names what it takes.
const char* takes(char letter) {
    switch (letter) {
        case 'n': return "a whole number from 1 to 100000";
        case 't': return "a finite decimal number";
        case 'o': return "a number from 0 up to 1, 1 excluded";
        case 'j': return "a whole number from 0 to 1024";
    }
    return "";
}

// A double as Python writes it where a refusal quotes one: nan, inf, -inf, else its shortest decimal.
std::string shortestText(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buffer[64];
    // to_chars writes no terminator, so the string ends at the pointer it returns.
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// The value of a request's field, or the refusal its form got.
template <class T, class Check>
Refused checked(const std::optional<ReadValue<T>>& given, const Check& check) {
    if (!given) return std::nullopt;
    if (const Refusal* refused = std::get_if<Refusal>(&*given)) return *refused;
    return check(std::get<T>(*given));
}

}  // namespace

Refusal badValue(char letter, std::string_view given, bool plainDecimal) {
    const std::string what =
        plainDecimal ? "a plain decimal with at most 6 digits after the point, no exponent" : takes(letter);
    return {std::string("Bad value for -") + letter + " (" + what + "): " + std::string(given) + "\n", {}};
}

Refused seriesOptions(const SeriesRequest& request, SeriesOptions& options) {
    // The checks fill a copy, so a refusal halfway leaves the caller's options as they were.
    // Fields not given keep what the caller had in them.
    SeriesOptions set = options;
    if (Refused r = checked(request.maxBoxes, [&](std::int64_t n) -> Refused {
            if (n < 1 || n > maxBoxesLimit) return badValue('n', std::to_string(n));
            set.maxBoxes = static_cast<int>(n);
            return std::nullopt;
        }))
        return r;
    if (Refused r = checked(request.threshold, [&](double t) -> Refused {
            if (!std::isfinite(t)) return badValue('t', shortestText(t));
            set.threshold = t;
            return std::nullopt;
        }))
        return r;
    // Stands before the check of -o's own value: a malformed -o without -n gets this message, not
    // the one about its form.
    if (request.overlap && !request.maxBoxes) return Refusal{"-o needs -n\n", {}};
    if (Refused r = checked(request.overlap, [&](const OverlapFraction& f) -> Refused {
            set.overlap = f;
            return std::nullopt;
        }))
        return r;
    if (Refused r = checked(request.threads, [&](std::int64_t j) -> Refused {
            if (j < 0 || j > maxThreads) return badValue('j', std::to_string(j));
            // Zero never reaches the options: it is replaced here by the core count.
            set.threads = j == 0 ? affinityCores() : static_cast<int>(j);
            return std::nullopt;
        }))
        return r;
    options = set;
    return std::nullopt;
}

ReadValue<OverlapFraction> overlapOfText(const char* text) {
    OverlapFraction f;
    if (readDecimalFraction(text, f.numerator, f.scale)) return f;
    // A number in range that is refused for how it is written says so.
    double v = 0.0;
    // So 1e-1 is told about the form, while 1.5 is told the range.
    return badValue('o', text, readDecimalNumber(text, v) && v >= 0.0 && v < 1.0);
}

ReadValue<OverlapFraction> overlapOfNumber(double value) {
    if (value == 0) return OverlapFraction{0, 1};  // -0.0 too
    if (std::isfinite(value)) {
        // Its decimal of 6 places, trailing zeros and point left out, when that is the number.
        char buffer[400];
        // The largest double has 309 digits before the point; with sign, point and 6 places that
        // still fits in 400.
        std::string places(buffer,
                           std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6).ptr);
        // 0.250000 becomes 0.25. The point stops the erasing, so 10.000000 becomes "10." and then
        // 10, its own zero kept.
        places.erase(places.find_last_not_of('0') + 1);
        if (places.back() == '.') places.pop_back();
        // Reading the decimal back tells whether rounding lost anything: 0.25 returns equal, but a
        // third gives 0.333333, another double, and is refused below.
        if (plainStrtod(places.c_str(), nullptr) == value) {
            OverlapFraction f;
            if (readDecimalFraction(places.c_str(), f.numerator, f.scale)) return f;
            // Numbers out of range, such as 1.5, end here.
            return badValue('o', places);
        }
    }
    return badValue('o', shortestText(value), std::isfinite(value) && value >= 0.0 && value < 1.0);
}

}  // namespace quadseek
