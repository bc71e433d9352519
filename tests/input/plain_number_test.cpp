// Fields that are not wholly numbers, found over a file's text as the reader splits it.
#include <gtest/gtest.h>

#include <string>

#include "input/field_text.h"
#include "support/test_support.h"

namespace {

TEST(FieldText, WhollyNumbers) {
    for (const char* yes : {"1", "-2.5", "1e3", "7\t", "5\r", "\t5", "nan", "0x10"}) EXPECT_TRUE(isWhollyNumber(yes)) << yes;
    for (const char* no : {"", "1,2,3", "12abc", "abc", "1\t2", "\t", "1e"}) EXPECT_FALSE(isWhollyNumber(no)) << no;
}

TEST(FieldText, FindsTheFirstFewAndCountsTheRest) {
    TempDir dir;
    const std::string path =
        dir.write("f.txt", "1,2,3\n4\n5  6\r\n7\t8\n9" + std::string(1, '\0') + "x\n12abc\n\nabc");
    const OddFields odd = fieldsNotWhollyNumbers(path.c_str(), ' ', 3);
    ASSERT_EQ(odd.first.size(), 3u);
    EXPECT_EQ(odd.count, 6);  // "1,2,3", "", "7\t8", "12abc", "", "abc"; "9" ends at its NUL
    EXPECT_EQ(odd.first[0].line, 1);
    EXPECT_EQ(odd.first[0].field, 1);
    EXPECT_EQ(odd.first[0].text, "1,2,3");
    EXPECT_EQ(odd.first[0].value, 1.0);
    EXPECT_EQ(odd.first[1].line, 3);
    EXPECT_EQ(odd.first[1].field, 2);
    EXPECT_EQ(odd.first[1].text, "");
    EXPECT_EQ(odd.first[2].text, "7\t8");
    EXPECT_EQ(odd.first[2].value, 7.0);
}

TEST(FieldText, FieldAtAndFilesItCannotReadAgain) {
    TempDir dir;
    const std::string path = dir.write("c.txt", "1 1 1\n2  2 2\n" + std::string(1, '\0') + " 1 1\n");
    std::string text = "stale";
    EXPECT_TRUE(fieldTextAt(path.c_str(), ' ', 2, 2, text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(fieldTextAt(path.c_str(), ' ', 3, 1, text));
    EXPECT_EQ(text, std::string(1, '\0'));
    EXPECT_FALSE(fieldTextAt(path.c_str(), ' ', 1, 4, text));
    EXPECT_FALSE(fieldTextAt(path.c_str(), ' ', 9, 1, text));
    for (const std::string& other : {dir.path(), std::string("/dev/null"), dir.path() + "/none"}) {
        EXPECT_FALSE(fieldTextAt(other.c_str(), ' ', 1, 1, text)) << other;
        EXPECT_EQ(fieldsNotWhollyNumbers(other.c_str(), ' ', 3).count, 0) << other;
    }
}

}  // namespace
