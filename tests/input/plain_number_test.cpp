// Numbers read the same in every locale: the C locale's rules even when the process has set another.
#include "input/plain_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "app/number_text.h"
#include "input/numeric_table.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

TEST(PlainNumber, WhollyNumbers) {
    for (const char* yes : {"1", "-2.5", "1e3", "7\t", "5\r", "\t5", "nan", "0x10"})
        EXPECT_TRUE(isWhollyNumber(yes)) << yes;
    for (const char* no : {"", "1,2,3", "12abc", "abc", "1\t2", "\t", "1e"}) EXPECT_FALSE(isWhollyNumber(no)) << no;
}

// A German locale, whose decimal mark is a comma, made into a folder of the test's own.
class GermanLocale : public ::testing::Test {
protected:
    TempDir dir;
    bool made = false;
    void SetUp() override {
        const std::string command = "localedef -i de_DE -f UTF-8 " + dir.path() + "/de_DE.UTF-8 >/dev/null 2>&1";
        made = std::system(command.c_str()) == 0;
        if (!made) GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 (the locales package is missing)";
        setenv("LOCPATH", dir.path().c_str(), 1);
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
        char* end = nullptr;
        ASSERT_EQ(std::strtod("21,5", &end), 21.5);  // the locale is in force
    }
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
};

TEST_F(GermanLocale, DecimalPointsStayPoints) {
    char* end = nullptr;
    EXPECT_EQ(plainStrtod("21.5", &end), 21.5);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(plainStrtod("21,5", &end), 21.0);
    EXPECT_EQ(*end, ',');
    const NumericTable t = parseNumericTable(std::vector<char>{'2', '1', '.', '5', ' ', '1', '\n'}, ' ');
    EXPECT_EQ(t.values, (std::vector<double>{21.5, 1}));
    EXPECT_EQ(t.nonNumberFields, 0);
    double v = 0;
    EXPECT_TRUE(readDecimalNumber("-0.5", v));
    EXPECT_EQ(v, -0.5);
    EXPECT_TRUE(isWhollyNumber("0.25"));
    EXPECT_FALSE(isWhollyNumber("0,25"));
}

}  // namespace
