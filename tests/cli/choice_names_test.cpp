// -a and -k by name or number: names read as their numbers, every other text as it always did, and a
// text that reads as 0 only because it is no number gets a warning.
#include <gtest/gtest.h>

#include <string>

#include "app/choice_names.h"
#include "search/algorithms.h"

using namespace quadseek;

namespace {

// Runs choiceNumber on names, numbers and texts that are neither, checking the number and the
// exact warning together. A null text reads as 0 without a warning, while an empty one is warned
// about.
TEST(ChoiceNames, NamesNumbersAndWarnings) {
    struct Case {
        char letter;
        const char* text;
        int number;
        const char* warning;
    };
    // Leading digits are enough for a number, so "1abc" reads as 1. Names must match whole: "ESS "
    // with its trailing space is no name, and it reads as 0 with a warning. An unlisted number
    // such as -7 passes through unchanged.
    const Case cases[] = {
        {'a', "ess", 0, ""},
        {'a', "arcs", 1, ""},
        {'a', "exhaustive", 2, ""},
        {'a', "iess", 3, ""},
        {'a', "1abc", 1, ""},
        {'a', " +3", 3, ""},
        {'a', "-7", -7, ""},
        {'a', "cess", 4, ""},
        // Any case, and the usage text's spellings.
        {'a', "ARCS", 1, ""},
        {'a', "Exhaustive", 2, ""},
        {'a', "I-ESS", 3, ""},
        {'a', "i-ess", 3, ""},
        {'a', "A-ESS", 1, ""},
        {'a', "CESS", 4, ""},
        {'a', "ESS ", 0,
         "quadseek: warning: -a ESS  is neither a number nor a name (ess, arcs, exhaustive, iess, cess); it reads as 0\n"},
        {'a', "ies", 0,
         "quadseek: warning: -a ies is neither a number nor a name (ess, arcs, exhaustive, iess, cess); it reads as 0\n"},
        {'a', "foo", 0,
         "quadseek: warning: -a foo is neither a number nor a name (ess, arcs, exhaustive, iess, cess); it reads as 0\n"},
        {'a', "", 0,
         "quadseek: warning: -a  is neither a number nor a name (ess, arcs, exhaustive, iess, cess); it reads as 0\n"},
        {'a', nullptr, 0, ""},
        {'k', "chi2", 1, ""},
        {'k', "weighted-chi2", 2, ""},
        {'k', "Chi^2", 1, ""},
        {'k', "CHI2", 1, ""},
        {'k', "Weighted-Chi^2", 2, ""},
        {'k', "Weighted-Chi2", 2, ""},
        {'k', "chi", 0,
         "quadseek: warning: -k chi is neither a number nor a name (chi2, weighted-chi2); it reads as 0\n"},
        {'k', "3", 3, ""},
        {'k', "- 1", 0,
         "quadseek: warning: -k - 1 is neither a number nor a name (chi2, weighted-chi2); it reads as 0\n"},
    };
    for (const Case& c : cases) {
        // Starts non-empty so that a call which leaves the old text in place fails the rows
        // expecting no warning.
        std::string warning = "stale";
        const int number = choiceNumber(c.letter, c.text, c.letter == 'a' ? algorithmNames() : kernelNames(), warning);
        // The null row needs a substitute text, as a null char pointer must not be streamed.
        EXPECT_EQ(number, c.number) << (c.text ? c.text : "(null)");
        EXPECT_EQ(warning, c.warning) << (c.text ? c.text : "(null)");
    }
}

// Equal totals, together with exactly one non-alias name for each search, rule out both a search
// without a name and a name left over for none.
TEST(ChoiceNames, EverySearchHasOneName) {
    std::size_t names = 0;
    // Aliases are further spellings of a number and are left out of the total.
    for (const ChoiceName& n : algorithmNames()) names += !n.alias;
    ASSERT_EQ(names, algorithms().size());
    for (const AlgorithmInfo& info : algorithms()) {
        int named = 0;
        // Adds 1 for each main name carrying this search's number, so 0 means unnamed and 2 a
        // duplicate.
        for (const ChoiceName& n : algorithmNames()) named += !n.alias && n.number == algorithmNumber(info.algorithm);
        EXPECT_EQ(named, 1) << info.name;
        // The name messages give it reads as its number too.
        std::string warning;
        EXPECT_EQ(choiceNumber('a', info.name, algorithmNames(), warning), algorithmNumber(info.algorithm))
            << info.name;
        EXPECT_EQ(warning, "") << info.name;
    }
}

}  // namespace
