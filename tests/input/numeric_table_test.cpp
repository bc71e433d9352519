#include "input/numeric_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

NumericTable parseText(const std::string& text) {
    std::vector<char> bytes(text.begin(), text.end());
    return parseNumericTable(bytes, ' ');
}

TEST(NumericTable, ShapesAndValues) {
    const struct {
        std::string text;
        int columns, rows;
        std::vector<double> values;
    } cases[] = {
        {"1 2 3\n4 5 6\n", 3, 2, {1, 4, 2, 5, 3, 6}},
        {"1 2 3\n4 5 6", 3, 2, {1, 4, 2, 5, 3, 6}},
        {"1 2\n3\n", 2, 2, {1, 3, 2, 0}},
        {"1  2\n", 3, 1, {1, 0, 2}},
        {" 1 2\n", 3, 1, {0, 1, 2}},
        {"1 2 \n", 3, 1, {1, 2, 0}},
        {"1\n\n2\n", 1, 3, {1, 0, 2}},
        {"1\n2\n\n", 1, 3, {1, 2, 0}},
        {"1\t2\n", 1, 1, {1}},
        {"word\n7.5e1\n", 1, 2, {0, 75}},
        {"", 1, 0, {}},
        {"1 2\r\n3 4\r\n", 2, 2, {1, 3, 2, 4}},      // CR LF line ends
        {std::string("1 2\0 9 9\n3\n", 11), 2, 2, {1, 3, 2, 0}},  // NUL ends the line's text
        {"0x10 -0 1e-320\n", 3, 1, {16, -0.0, 1e-320}},
    };
    for (const auto& c : cases) {
        NumericTable t = parseText(c.text);
        EXPECT_EQ(t.status, ReadStatus::ok);
        EXPECT_EQ(t.columns, c.columns) << c.text;
        EXPECT_EQ(t.rows, c.rows) << c.text;
        EXPECT_EQ(t.values, c.values) << c.text;
    }
}

TEST(NumericTable, NamedNumbersComeFromTheConversion) {
    NumericTable t = parseText("nan inf -inf\n");
    ASSERT_EQ(t.values.size(), 3u);
    EXPECT_TRUE(std::isnan(t.values[0]));
    EXPECT_EQ(t.values[1], INFINITY);
    EXPECT_EQ(t.values[2], -INFINITY);
}

TEST(NumericTable, LineLimit) {
    std::string longest(maxLineCharacters, '1');
    EXPECT_EQ(parseText(longest + "\n").status, ReadStatus::ok);
    EXPECT_EQ(parseText("1\n" + longest + "1\n2\n").status, ReadStatus::lineTooLong);
    EXPECT_EQ(parseText(longest + "1").status, ReadStatus::lineTooLong);
}

TEST(NumericTable, FilesThatCannotBeRead) {
    TempDir dir;
    EXPECT_EQ(readNumericTable((dir.path() + "/missing").c_str(), ' ').status, ReadStatus::cannotOpen);
    NumericTable d = readNumericTable(dir.path().c_str(), ' ');
    EXPECT_EQ(d.status, ReadStatus::cannotOpen);
    EXPECT_EQ(d.rows, 0);
    EXPECT_EQ(d.columns, 0);
    NumericTable n = readNumericTable("/dev/null", ' ');
    EXPECT_EQ(n.status, ReadStatus::ok);
    EXPECT_EQ(n.rows, 0);
    EXPECT_EQ(n.columns, 1);
    NumericTable f = readNumericTable(dir.write("t.txt", "1 2\n3 4\n").c_str(), ' ');
    EXPECT_EQ(f.values, (std::vector<double>{1, 3, 2, 4}));
}

}  // namespace
