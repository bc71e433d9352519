/*
 * Turns the texts of four switches into one SeriesRequest. Each helper gives back either the
 * number it read or the refusal made by badValue from the switch letter and the text, so a bad
 * value travels inside the request.
 */
#include "cli/option_text.h"

#include <cstring>

#include "app/number_text.h"

namespace quadseek {

namespace {

ReadValue<std::int64_t> wholeOfText(char letter, const char* text, int most) {
    int value = 0;
    if (readWholeNumber(text, most, value)) return value;
    return badValue(letter, text);
}

// -j's value: 0 (every core the process may run on), written as zeros, or a whole number up to maxThreads.
ReadValue<std::int64_t> threadsOfText(const char* text) {
    // The first test keeps an empty text out, since its span and length are both 0. "000" gives 0
    // here, while "08" goes on to wholeOfText.
    if (*text != '\0' && std::strspn(text, "0") == std::strlen(text)) return std::int64_t{0};
    return wholeOfText('j', text, maxThreads);
}

ReadValue<double> thresholdOfText(const char* text) {
    double value = 0.0;
    if (readDecimalNumber(text, value)) return value;
    return badValue('t', text);
}

}  // namespace

SeriesRequest seriesRequestOf(const ArgParser& parser) {
    // Null stands for a switch that was not given, whose field keeps the request's default.
    const auto text = [&](char letter) { return parser.isSet(letter) ? parser.valueOf(letter) : nullptr; };
    SeriesRequest request;
    if (const char* n = text('n')) request.maxBoxes = wholeOfText('n', n, maxBoxesLimit);
    if (const char* t = text('t')) request.threshold = thresholdOfText(t);
    if (const char* o = text('o')) request.overlap = overlapOfText(o);
    if (const char* j = text('j')) request.threads = threadsOfText(j);
    return request;
}

}  // namespace quadseek
