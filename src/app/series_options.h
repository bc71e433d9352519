#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/refusal.h"
#include "search/box_series.h"

namespace quadseek {

inline constexpr int maxBoxesLimit = 100000;  // -n
inline constexpr int maxThreads = 1024;       // -j

// The series switches -n, -t, -o and -j as numbers, before their checks; unset when not given. The
// command line reads them from its text (cli/option_text.h), the module from Python's numbers, and
// either may hand over the refusal a value's form got, which seriesOptions gives in its turn.
struct SeriesRequest {
    std::optional<ReadValue<std::int64_t>> maxBoxes = std::nullopt;    // 1 to maxBoxesLimit
    std::optional<ReadValue<double>> threshold = std::nullopt;         // finite
    std::optional<ReadValue<OverlapFraction>> overlap = std::nullopt;  // with -n only
    std::optional<ReadValue<std::int64_t>> threads = std::nullopt;     // 0 (every core) to maxThreads
};

// Nothing when the values given are ones they can be, checked in the order -n, -t, -o, -j, and sets
// `options` from them; otherwise the first refusal. Without -n there is one box, with or without -t.
Refused seriesOptions(const SeriesRequest& request, SeriesOptions& options);

// The refusal of a value given to -`letter`, quoting it as `given`: "Bad value for -n (a whole number
// from 1 to 100000): 0\n". For -o, `plainDecimal` says that the value lies in range but is refused for
// how it is written.
Refusal badValue(char letter, std::string_view given, bool plainDecimal = false);

// -o's value written as text (the command line's, or a string given to the module): digits with an
// optional point and at most 6 digits after it, from 0 up to 1, 1 excluded; no sign, no exponent.
ReadValue<OverlapFraction> overlapOfText(const char* text);

// -o's value given as a number: from 0 up to 1, 1 excluded, and the double nearest a decimal of at
// most 6 places, which is the fraction. A refused number is quoted as that decimal when it is the
// number, else as its shortest decimal (as Python writes a float).
ReadValue<OverlapFraction> overlapOfNumber(double value);

}  // namespace quadseek
