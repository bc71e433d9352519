#include "app/series_options.h"

#include <cstring>

#include "app/number_text.h"
#include "search/worker_pool.h"

namespace quadseek {

namespace {

constexpr int maxBoxesLimit = 100000;
constexpr int maxThreads = 1024;

// -j's value: 0 (every core the process may run on) or a whole number up to maxThreads.
bool readThreads(const char* text, int& value) {
    if (*text != '\0' && std::strspn(text, "0") == std::strlen(text)) {
        value = 0;
        return true;
    }
    return readWholeNumber(text, maxThreads, value);
}

}  // namespace

std::string seriesOptionsProblem(const SwitchText& valueOf, SeriesOptions& options) {
    if (const char* n = valueOf('n'); n && !readWholeNumber(n, maxBoxesLimit, options.maxBoxes))
        return std::string("Bad value for -n (a whole number from 1 to 100000): ") + n + "\n";
    if (const char* t = valueOf('t')) {
        double threshold = 0.0;
        if (!readDecimalNumber(t, threshold))
            return std::string("Bad value for -t (a finite decimal number): ") + t + "\n";
        options.threshold = threshold;
    }
    if (const char* o = valueOf('o')) {
        if (!valueOf('n')) return "-o needs -n\n";
        OverlapFraction f;
        if (!readDecimalFraction(o, f.numerator, f.scale)) {
            // A number in range that is refused for how it is written says so.
            double v = 0.0;
            if (readDecimalNumber(o, v) && v >= 0.0 && v < 1.0)
                return std::string(
                           "Bad value for -o (a plain decimal with at most 6 digits after the point, no "
                           "exponent): ") +
                       o + "\n";
            return std::string("Bad value for -o (a number from 0 up to 1, 1 excluded): ") + o + "\n";
        }
        options.overlap = f;
    }
    if (const char* j = valueOf('j')) {
        int threads = 0;
        if (!readThreads(j, threads))
            return std::string("Bad value for -j (a whole number from 0 to 1024): ") + j + "\n";
        options.threads = threads == 0 ? affinityCores() : threads;
    }
    return {};
}

}  // namespace quadseek
