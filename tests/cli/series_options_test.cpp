// The series options as numbers, as the module gives them: the checks and messages of the command
// line's text, and -o's numbers read as the decimal of at most 6 places they are.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/series_options.h"

using namespace quadseek;

namespace {

// Checks that series options given as numbers end either in filled SeriesOptions or in a refusal
// with an exact text. Both tests are table-driven: a row holds an input and the message it must
// give, and an empty message marks a row that must be accepted. The first test sends whole
// requests through seriesOptions, the second single overlap numbers through overlapOfNumber.
// overlapOfText is called at the end to show where typed text is read differently from a number.
std::string messageOf(const Refused& refused) { return refused ? refused->message : std::string(); }

// Rows with two faults pin the order of the checks: -3 with a nan threshold must report -n, not
// -t. A badValue in a field stands for a value already refused when it was read, and its own
// message must come through.
TEST(SeriesOptions, NumbersAreCheckedInTheCommandLinesOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        // Filled by position as -n, -t, -o, -j; a row that stops early leaves the remaining
        // options not given.
        SeriesRequest request;
        std::string message;
    } cases[] = {
        {{}, ""},
        {{std::int64_t{100000}, -1e300, OverlapFraction{3, 10}, std::int64_t{1024}}, ""},
        {{std::int64_t{0}}, "Bad value for -n (a whole number from 1 to 100000): 0\n"},
        {{std::int64_t{100001}}, "Bad value for -n (a whole number from 1 to 100000): 100001\n"},
        {{std::int64_t{-3}, nan}, "Bad value for -n (a whole number from 1 to 100000): -3\n"},
        {{std::nullopt, nan}, "Bad value for -t (a finite decimal number): nan\n"},
        {{std::nullopt, inf}, "Bad value for -t (a finite decimal number): inf\n"},
        {{std::nullopt, -inf}, "Bad value for -t (a finite decimal number): -inf\n"},
        {{std::nullopt, std::nullopt, OverlapFraction{}}, "-o needs -n\n"},
        {{std::nullopt, std::nullopt, badValue('o', "x")}, "-o needs -n\n"},  // before its value
        {{std::int64_t{2}, std::nullopt, badValue('o', "x")},
         "Bad value for -o (a number from 0 up to 1, 1 excluded): x\n"},
        {{std::int64_t{2}, std::nullopt, std::nullopt, std::int64_t{-1}},
         "Bad value for -j (a whole number from 0 to 1024): -1\n"},
        {{std::int64_t{2}, std::nullopt, std::nullopt, std::int64_t{1025}},
         "Bad value for -j (a whole number from 0 to 1024): 1025\n"},
        {{badValue('n', "abc"), nan}, "Bad value for -n (a whole number from 1 to 100000): abc\n"},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so no row sees values set by an earlier one.
        SeriesOptions options;
        EXPECT_EQ(messageOf(seriesOptions(c.request, options)), c.message);
    }
    SeriesOptions options;
    ASSERT_FALSE(seriesOptions({std::int64_t{7}, -2.5, OverlapFraction{25, 100}, std::int64_t{0}}, options));
    EXPECT_EQ(options.maxBoxes, 7);
    EXPECT_EQ(*options.threshold, -2.5);
    // The fraction is kept as given, 25 over 100; reduced to 1/4 its numerator would be 1.
    EXPECT_EQ(options.overlap->numerator, 25);
    EXPECT_GE(options.threads, 1);  // 0: every core the process may run on
    SeriesOptions kept;
    kept.maxBoxes = 9;
    // Here -n is valid and only -t is refused, so storing -n before checking -t would leave 2 in
    // maxBoxes instead of 9.
    EXPECT_TRUE(seriesOptions({std::int64_t{2}, nan}, kept));
    EXPECT_EQ(kept.maxBoxes, 9);  // a refusal sets nothing
}

// -o's numbers: accepted as the decimal of at most 6 places they are, in [0, 1); refused numbers
// quoted as that decimal when it is theirs, else as their shortest decimal, as Python writes them.
TEST(SeriesOptions, OverlapNumbersReadAsTheirDecimal) {
    const struct {
        double value;
        // The scale is the power of ten for the places needed: 0.25 is 25 over 100, 0.0 is 0 over
        // 1.
        std::int64_t numerator, scale;  // 0, 0: refused
        std::string message;
    } cases[] = {
        {0.3, 3, 10, ""},
        {0.0, 0, 1, ""},
        {-0.0, 0, 1, ""},
        {0.999999, 999999, 1000000, ""},
        {0.25, 25, 100, ""},
        {1.0, 0, 0, "Bad value for -o (a number from 0 up to 1, 1 excluded): 1\n"},
        {-0.5, 0, 0, "Bad value for -o (a number from 0 up to 1, 1 excluded): -0.5\n"},
        {1e20, 0, 0, "Bad value for -o (a number from 0 up to 1, 1 excluded): 100000000000000000000\n"},
        {-1e-7, 0, 0, "Bad value for -o (a number from 0 up to 1, 1 excluded): -1e-07\n"},
        {std::nan(""), 0, 0, "Bad value for -o (a number from 0 up to 1, 1 excluded): nan\n"},
        {-std::numeric_limits<double>::infinity(), 0, 0,
         "Bad value for -o (a number from 0 up to 1, 1 excluded): -inf\n"},
        {0.1234567, 0, 0,
         "Bad value for -o (a plain decimal with at most 6 digits after the point, no exponent): 0.1234567\n"},
        {1e-7, 0, 0, "Bad value for -o (a plain decimal with at most 6 digits after the point, no exponent): 1e-07\n"},
        {0.9999996, 0, 0,
         "Bad value for -o (a plain decimal with at most 6 digits after the point, no exponent): 0.9999996\n"},
    };
    for (const auto& c : cases) {
        const ReadValue<OverlapFraction> read = overlapOfNumber(c.value);
        if (c.message.empty()) {
            // Asserted first because std::get throws when the variant holds the other alternative.
            ASSERT_TRUE(std::holds_alternative<OverlapFraction>(read)) << c.value;
            EXPECT_EQ(std::get<OverlapFraction>(read).numerator, c.numerator) << c.value;
            EXPECT_EQ(std::get<OverlapFraction>(read).scale, c.scale) << c.value;
        } else {
            ASSERT_TRUE(std::holds_alternative<Refusal>(read)) << c.value;
            EXPECT_EQ(std::get<Refusal>(read).message, c.message);
        }
    }
    // Text keeps the command line's rules: no sign, no exponent.
    EXPECT_EQ(std::get<OverlapFraction>(overlapOfText("0.30")).scale, 100);
    // The number -0.0 is accepted above as 0 over 1, but the typed minus sign is refused for its
    // form.
    EXPECT_EQ(std::get<Refusal>(overlapOfText("-0")).message,
              "Bad value for -o (a plain decimal with at most 6 digits after the point, no exponent): -0\n");
    // Plainly written, so only the range is at fault.
    EXPECT_EQ(std::get<Refusal>(overlapOfText("2")).message,
              "Bad value for -o (a number from 0 up to 1, 1 excluded): 2\n");
}

}  // namespace
