/*
 * Tests how ArgParser splits a command line into switches, their values and operands, and what
 * noEffectWarning says about the words that go unused. The parse helper serves the parsing tests
 * with one fixed set of value letters, and missingValueMessage turns its exception into text to
 * compare. warningFor parses with a larger set and passes the same letters on to the warning.
 */
#include "cli/arg_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace quadseek;

namespace {

// The static argv and the caller's words outlive this call, so pointers into them stay valid until
// the next parse refills the array.
ArgParser parse(std::vector<std::string>& words) {
    static std::vector<const char*> argv;
    argv.assign(1, "quadseek");
    for (std::string& w : words) argv.push_back(w.c_str());
    return ArgParser(static_cast<int>(argv.size()), argv.data(), "akcfh", "s");
}

std::string missingValueMessage(std::vector<std::string> words) {
    try {
        parse(words);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    // No exception gives an empty text, which fails the comparison with the expected message.
    return "";
}

TEST(ArgParser, NoArgumentsRecordsNothing) {
    std::vector<std::string> words;
    ArgParser p = parse(words);
    EXPECT_TRUE(p.switches().empty());
    EXPECT_TRUE(p.operands().empty());
    EXPECT_FALSE(p.isSet('s'));
    EXPECT_EQ(p.valueOf('c'), nullptr);
}

TEST(ArgParser, FlagsGroupsAndValues) {
    std::vector<std::string> words = {"-s", "-xyz", "op", "-sc", "path", "-", "-c", "second", "--", "-k", "-1"};
    ArgParser p = parse(words);
    std::string letters;
    for (const SwitchEntry& e : p.switches()) letters += e.letter;
    // A lone dash adds neither a letter nor an operand, while "--" records the letter '-'.
    EXPECT_EQ(letters, "sxyzscc-k");
    EXPECT_TRUE(p.isSet('s'));
    EXPECT_EQ(p.valueOf('s'), nullptr);
    EXPECT_STREQ(p.valueOf('c'), "path");  // first occurrence wins
    EXPECT_STREQ(p.valueOf('k'), "-1");
    EXPECT_TRUE(p.isSet('-'));
    ASSERT_EQ(p.operands().size(), 1u);
    EXPECT_STREQ(p.operands()[0], "op");
}

// A dash alone does not disqualify a value: -x is no known switch here, so -c takes it.
TEST(ArgParser, ValuesThatLookLikeSwitches) {
    std::vector<std::string> words = {"-c", "-x", "-f", "-"};
    ArgParser p = parse(words);
    EXPECT_STREQ(p.valueOf('c'), "-x");
    EXPECT_FALSE(p.isSet('x'));
    EXPECT_STREQ(p.valueOf('f'), "-");
}

// A value letter must end its group, and the next word must exist and not be a known switch: in
// "-k -s" the -s is not taken as the value.
TEST(ArgParser, MissingValueErrors) {
    const struct {
        std::vector<std::string> words;
        char letter;
    } cases[] = {
        {{"-cs", "path"}, 'c'}, {{"-c"}, 'c'}, {{"-a", "-k", "1"}, 'a'}, {{"-k", "-s"}, 'k'}, {{"-h", "-h", "x"}, 'h'},
    };
    for (const auto& c : cases) {
        std::string expected = "ArgParser: Switch   is missing its value";
        // Index 18 is the middle one of the three spaces after "Switch".
        expected[18] = c.letter;
        EXPECT_EQ(missingValueMessage(c.words), expected) << c.words[0];
    }
}

}  // namespace

namespace {

std::string warningFor(std::vector<std::string> words) {
    std::vector<const char*> argv{"quadseek"};
    for (std::string& w : words) argv.push_back(w.c_str());
    const ArgParser p(static_cast<int>(argv.size()), argv.data(), "akcfhnto", "s");
    return noEffectWarning(p, "akcfhnto", "s");
}

// What the parser reads but nothing uses is named once, in one line; -s and first values are not.
TEST(ArgParser, NoEffectWarningNamesWhatIsIgnored) {
    EXPECT_EQ(warningFor({"-a", "0", "-s", "-ss"}), "");
    // -N takes no value, so 5 becomes an operand; the second -n loses to the first.
    EXPECT_EQ(warningFor({"-N", "5", "-T", "-z", "-n", "1", "-n", "2", "extra"}),
              "quadseek: warning: -N, -T, -z, the operand 5 and the operand extra have no effect; a repeated -n keeps "
              "its first value\n");
    EXPECT_EQ(warningFor({"-xx", "-x"}), "quadseek: warning: -x has no effect\n");
    // -k appears three times but is named once.
    EXPECT_EQ(warningFor({"-k", "1", "-k", "2", "-a", "0", "-a", "1", "-k", "3"}),
              "quadseek: warning: repeated -k and -a keep their first values\n");
    EXPECT_EQ(warningFor({"-", "op"}), "quadseek: warning: the operand op and a lone dash have no effect\n");
    // A new value switch is one more letter in the set: -j then takes its value and is not named.
    std::vector<const char*> argv{"quadseek", "-j", "4"};
    const ArgParser p(3, argv.data(), "akcfhntoj", "s");
    EXPECT_EQ(noEffectWarning(p, "akcfhntoj", "s"), "");
}

}  // namespace
