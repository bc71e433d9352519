/*
 * Tests the reader that turns separated text into a column-major table of doubles, given bytes in
 * memory, a file path, or a ByteSource that hands out pieces. Hand-written cases pin values, shape
 * facts and refusals; random texts are compared with a reference reader, and with the reader
 * itself when it keeps fewer columns. Loops over `twice` run one text through a source without
 * rewind and one with it, because a rewindable source can be read in two passes. PieceSource and
 * EndlessSource give the reader callbacks into themselves, so they must stay in place until the
 * read returns.
 */
#include "input/numeric_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "reference/numeric_table_reference.h"
#include "support/test_support.h"

using namespace quadseek;

namespace {

// The bytes are copied by length, so a NUL inside `text` reaches the parser instead of ending the
// input.
NumericTable parseText(const std::string& text) {
    std::vector<char> bytes(text.begin(), text.end());
    return parseNumericTable(bytes, ' ');
}

// Values are listed column by column: "1 2 3" over "4 5 6" becomes 1 4, 2 5, 3 6. A short row is
// filled up with zeros, so "1 2" over "3" gives 1 3 2 0. Each single blank separates, so "1  2"
// has an empty middle field, which reads as 0.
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
        {"1 2\r\n3 4\r\n", 2, 2, {1, 3, 2, 4}},                   // CR LF line ends
        {std::string("1 2\0 9 9\n3\n", 11), 2, 2, {1, 3, 2, 0}},  // NUL ends the line's text
        {"0x10 -0 1e-320\n", 3, 1, {16, -0.0, 1e-320}},
    };
    for (const auto& c : cases) {
        NumericTable t = parseText(c.text);
        EXPECT_EQ(t.status, ReadStatus::ok);
        EXPECT_EQ(t.columns, c.columns) << c.text;
        EXPECT_EQ(t.rows, c.rows) << c.text;
        // Vectors compare with ==, which takes -0 and 0 as equal; the comparison bit for bit is in
        // expectSameTable.
        EXPECT_EQ(t.values, c.values) << c.text;
    }
}

// NaN is unequal even to itself, so it cannot stand in the value lists of ShapesAndValues and
// needs isnan.
TEST(NumericTable, NamedNumbersComeFromTheConversion) {
    NumericTable t = parseText("nan inf -inf\n");
    ASSERT_EQ(t.values.size(), 3u);
    EXPECT_TRUE(std::isnan(t.values[0]));
    EXPECT_EQ(t.values[1], INFINITY);
    EXPECT_EQ(t.values[2], -INFINITY);
}

// The limit is inclusive: a line of exactly maxLineCharacters is read, and one more character
// refuses it, with or without a final line feed.
TEST(NumericTable, LineLimit) {
    std::string longest(maxLineCharacters, '1');
    EXPECT_EQ(parseText(longest + "\n").status, ReadStatus::ok);
    // One long line refuses the whole text, even with good lines before and after it.
    EXPECT_EQ(parseText("1\n" + longest + "1\n2\n").status, ReadStatus::lineTooLong);
    EXPECT_EQ(parseText(longest + "1").status, ReadStatus::lineTooLong);
    // A carriage return is not counted before a line feed only.
    EXPECT_EQ(parseText(longest + "\r\n").status, ReadStatus::ok);
    // With no line feed after it the return is one of the line's characters, so the line is one
    // over. The next case drops a digit to make room for it.
    EXPECT_EQ(parseText(longest + "\r").status, ReadStatus::lineTooLong);
    EXPECT_EQ(parseText(longest.substr(1) + "\r").status, ReadStatus::ok);
    // Only the return directly before the line feed is free; the other one counts and takes the
    // line over the limit.
    EXPECT_EQ(parseText(longest + "\r\r\n").status, ReadStatus::lineTooLong);
}

TEST(NumericTable, FilesThatCannotBeRead) {
    TempDir dir;
    EXPECT_EQ(readNumericTable((dir.path() + "/missing").c_str(), ' ').status, ReadStatus::cannotOpen);
    // A directory must end as cannotOpen with a 0 x 0 table. The empty device below is a good read
    // instead, with 0 rows and 1 column, the same shape that "" has in ShapesAndValues.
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

namespace {

// A text handed out in pieces of random sizes, once or (with `rewindable`) as often as asked.
struct PieceSource {
    std::string first, again;  // `again` is what every later pass reads
    std::mt19937_64 rng;
    // Zero selects `first`; after the first rewind every read takes from `again`.
    int passes = 0;
    // Offset into the text of the current pass. Rewinding must reset it, or the next pass would
    // start where the last one stopped.
    std::size_t at = 0;
    std::uint64_t handedOut = 0;

    // Both callbacks capture `this`, so the PieceSource must outlive the returned source and keep
    // its address while the source is in use.
    ByteSource source(bool rewindable) {
        ByteSource s;
        s.read = [this](char* buffer, std::size_t size) -> long {
            const std::string& text = passes == 0 ? first : again;
            // About one read in four gives at most 3 bytes, so that numbers and CR LF pairs get
            // split between reads; the others may give up to 200,000.
            const std::size_t most = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 3 : 200000;
            // The least of the buffer, the text left and the random piece. Once the text is used
            // up this is 0, which tells the reader that the input has ended.
            std::size_t n =
                std::min({size, text.size() - at, std::uniform_int_distribution<std::size_t>(1, most)(rng)});
            std::memcpy(buffer, text.data() + at, n);
            at += n;
            handedOut += n;
            return static_cast<long>(n);
        };
        // Without this the `rewind` member stays unset, which marks the source as one that can be
        // read only once.
        if (rewindable)
            s.rewind = [this] {
                ++passes;
                at = 0;
                return true;
            };
        return s;
    }
};

// The seed fixes the sizes of the pieces, so a failing text fails again in the same way. `first`
// and `again` differ only where a test wants the second pass to see other text.
NumericTable readPieces(const std::string& first, const std::string& again, bool rewindable, std::uint64_t seed,
                        std::uint64_t budget = noByteBudget) {
    PieceSource p{first, again, std::mt19937_64(seed)};
    ByteSource s = p.source(rewindable);
    return readNumericTable(s, ' ', budget);
}

// An ASSERT here leaves only this helper, so a caller that loops has to ask HasFatalFailure
// itself. The two status enums are separate types and are compared by number. When the reference
// refuses a text, the status is all that has to agree.
void expectSameTable(const NumericTable& t, const reference::NumericTable& r, const std::string& what) {
    ASSERT_EQ(static_cast<int>(t.status), static_cast<int>(r.status)) << what;
    if (r.status != reference::ReadStatus::ok) return;
    ASSERT_EQ(t.rows, r.rows) << what;
    ASSERT_EQ(t.columns, r.columns) << what;
    // The sizes must agree before the memcmp below, which reads r.values.size() doubles from both
    // tables.
    ASSERT_EQ(t.values.size(), r.values.size()) << what;
    // Bit for bit: -0 and NaN payloads included.
    const bool same =
        r.values.empty() || std::memcmp(t.values.data(), r.values.data(), r.values.size() * sizeof(double)) == 0;
    EXPECT_TRUE(same) << what;
}

// Lines mixing every pattern a file can hold: numbers and words, runs of blanks, tabs, NULs, lone and
// doubled carriage returns, CR LF, blank lines, lines of blanks, no final line feed, very wide lines.
std::string randomText(std::mt19937_64& rng, bool longLines, bool wide) {
    // Uniform from 0 to n - 1, so n must be at least 1.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Some of these sit at the edges of a double: 1e400 overflows to infinity, 1e-320 is
    // subnormal, and 9007199254740993 is 2^53 + 1, which has no exact double. Others stop being a
    // number partway, such as "12abc" and "1e".
    static const char* const fields[] = {"1",
                                         "-0",
                                         "7.5e1",
                                         "0x1p3",
                                         "nan",
                                         "-inf",
                                         "1e400",
                                         "1e-320",
                                         "word",
                                         "",
                                         "12abc",
                                         "\t3",
                                         "4\t",
                                         "65536.5",
                                         "+.5",
                                         "0X",
                                         "1e",
                                         "3 ",
                                         "+7",
                                         "007",
                                         "-",
                                         "+",
                                         "999999999999999",
                                         "-9007199254740993",
                                         "1234567890123456"};
    const int fieldKinds = static_cast<int>(std::size(fields));
    // A lone "\r" does not end a line, so the next piece of text continues the same one; `lines`
    // is therefore not the number of rows. The last entry puts a NUL before the line feed.
    static const char* const ends[] = {"\n", "\r\n", "\r", "\r\r\n", "\n\n", "\r\n\r\n", "\0\n"};
    std::string text;
    const int lines = pick(12) + (longLines ? 1 : 0);
    // The long line is the last one at least half the time, because only there can it end without
    // a line feed. With longLines set `lines` is at least 1, which keeps pick(lines) valid.
    const int longAt = !longLines ? -1 : pick(2) == 0 ? lines - 1 : pick(lines);
    for (int l = 0; l < lines; ++l) {
        if (l == longAt) {
            // Near the limit: 2 characters below it to 2 above, the last maybe a carriage return.
            const long length = maxLineCharacters - 2 + pick(5);
            std::string line(static_cast<std::size_t>(length), '5');
            // A blank near the front splits the digits into two fields; at position 0 it makes the
            // first field empty.
            line[static_cast<std::size_t>(pick(2000))] = ' ';
            // Whether this return counts towards the limit depends on the line end appended later,
            // so the same length can be accepted or refused.
            if (pick(2) == 0) line.back() = '\r';
            text += line;
        } else {
            // Five of the eight choices fall to the default, a line of one to six fields; the
            // others are an empty line, a line of blanks, and a run of blanks before a single
            // number.
            switch (pick(8)) {
                case 0: break;  // empty line
                case 1: text.append(static_cast<std::size_t>(1 + pick(5)), ' '); break;
                case 2:
                    // With 100000 blanks in front the "2" lands in column index 100000, so this
                    // one line makes the table 100001 columns wide.
                    text.append(static_cast<std::size_t>(wide && pick(3) == 0 ? 100000 : 1 + pick(40)), ' ');
                    text += "2";
                    break;
                default: {
                    const int n = 1 + pick(6);
                    for (int f = 0; f < n; ++f) {
                        // Two blanks put an empty field between two fields; this happens at about
                        // one gap in five.
                        if (f > 0) text.append(pick(5) == 0 ? "  " : " ");
                        text += fields[pick(fieldKinds)];
                        // What follows the NUL must not show up in the table, since the line's
                        // text ends there. The explicit length 4 is needed because a plain literal
                        // would stop at the NUL and append nothing.
                        if (pick(25) == 0) text += std::string("\0x 9", 4);
                    }
                }
            }
        }
        // The last line goes without a line end half the time.
        if (l + 1 < lines || pick(2) == 0) {
            const char* end = ends[pick(7)];
            // strlen gives 0 for the entry that begins with a NUL, so its two characters are added
            // by hand.
            text.append(end, std::strlen(end) + (end[0] == '\0' ? 2 : 0));
        }
    }
    return text;
}

// Each random text goes through every way in, and all must match the reference table: a source
// read once, a rewindable source, bytes in memory and, for every tenth text, a real file. The
// generator is seeded with a constant, so "text 120" is the same text on every run.
TEST(NumericTable, StreamingGivesTheWholeTextReadersTables) {
    std::mt19937_64 rng(13);
    TempDir dir;
    for (int i = 0; i < 3000; ++i) {
        const bool longLines = i % 50 == 0;
        const std::string text = randomText(rng, longLines, i % 20 == 1);
        std::vector<char> copy(text.begin(), text.end());
        const reference::NumericTable expected = reference::parseNumericTable(copy, ' ');
        const std::string what = "text " + std::to_string(i);
        expectSameTable(readPieces(text, text, false, rng(), noByteBudget), expected, what + " once");
        expectSameTable(readPieces(text, text, true, rng(), noByteBudget), expected, what + " twice");
        expectSameTable(parseNumericTable(std::vector<char>(text.begin(), text.end()), ' '), expected,
                        what + " parsed");
        if (longLines || i % 10 == 0)
            expectSameTable(readNumericTable(dir.write("t.txt", text).c_str(), ' '), expected, what + " file");
        // The ASSERTs in expectSameTable do not end this loop; without this check one mismatch
        // could be reported for thousands of texts.
        if (HasFatalFailure()) return;
    }
}

// A fieldless row holds nothing but blanks, and its blanks do not count towards filledColumns. An
// empty field in a line that has other content does count as a non-number: "4  5 " has four
// fields, two of them empty. Fields that a short row lacks are not counted, and the first position
// is -1, -1 when there is no non-number.
TEST(NumericTable, FieldlessRowsAndNonNumbers) {
    const struct {
        std::string text;
        std::vector<int> fieldless;
        int filledColumns;
        std::int64_t nonNumbers;
        int firstRow, firstColumn;
    } cases[] = {
        {"1 2\n\n3\n", {1}, 2, 0, -1, -1},
        {"\n   \n1 2 3\r\n\r\n", {0, 1, 3}, 3, 0, -1, -1},
        {"1 1 1\n\n", {1}, 3, 0, -1, -1},                 // an empty line before the final line feed is a row
        {"1 1\n      \n", {1}, 2, 0, -1, -1},             // wide blanks widen the table, not its filled lines
        {std::string("\0 1\n \0\n", 7), {}, 2, 3, 0, 0},  // a NUL is no blank
        {"\r\n", {0}, 0, 0, -1, -1},
        {"1 x 2.5e\n4  5 \n", {}, 4, 4, 0, 1},  // "x", "2.5e", and two empty fields
        {"\t\n", {}, 1, 1, 0, 0},               // a tab is no blank either
    };
    for (const auto& c : cases) {
        // In the NUL case the first line is cut to one empty field and the second, a blank before
        // its NUL, to two, which makes the expected 3 non-numbers and 2 columns.
        for (bool twice : {false, true}) {
            const NumericTable t = readPieces(c.text, c.text, twice, 5);
            ASSERT_EQ(t.status, ReadStatus::ok) << c.text;
            EXPECT_EQ(t.fieldlessRows, c.fieldless) << c.text;
            EXPECT_EQ(t.filledColumns, c.filledColumns) << c.text;
            EXPECT_EQ(t.nonNumberFields, c.nonNumbers) << c.text;
            EXPECT_EQ(t.firstNonNumberRow, c.firstRow) << c.text;
            EXPECT_EQ(t.firstNonNumberColumn, c.firstColumn) << c.text;
        }
    }
}

// An endless source of one pattern, and how much of it the reader took.
struct EndlessSource {
    std::string pattern;
    std::uint64_t handedOut = 0;
    ByteSource source() {
        ByteSource s;
        s.read = [this](char* buffer, std::size_t size) -> long {
            // Indexing by the total handed out keeps the pattern in step from one read to the
            // next, whatever the buffer size. The pattern must not be empty, or the modulo would
            // divide by zero.
            for (std::size_t i = 0; i < size; ++i) buffer[i] = pattern[(handedOut + i) % pattern.size()];
            handedOut += size;
            return static_cast<long>(size);
        };
        return s;
    }
};

// None of the four one-character patterns holds a line feed, so the line never ends and the reader
// has to give up by itself, within one buffer's worth of input. The NUL pattern is built with a
// count because a literal would give an empty string.
TEST(NumericTable, EndlessSourcesStopAtTheLineLimitOrTheBudget) {
    for (const std::string& pattern : {std::string("7"), std::string(1, '\0'), std::string(" "), std::string("\r")}) {
        EndlessSource endless{pattern};
        ByteSource s = endless.source();
        EXPECT_EQ(readNumericTable(s, ' ').status, ReadStatus::lineTooLong);
        EXPECT_LE(endless.handedOut, LineBuffer::capacity) << "not refused as soon as read that far";
    }
    // Here each line is short, so the line limit never applies and only the byte budget can stop
    // the read.
    EndlessSource lines{"1 1 1\n"};
    ByteSource s = lines.source();
    EXPECT_EQ(readNumericTable(s, ' ', 8u << 20).status, ReadStatus::overBudget);
    // Held values and the table they become, 48 bytes a row, pass 8 MiB after about 175,000 rows.
    EXPECT_LE(lines.handedOut, 175000u * 6 + LineBuffer::capacity);
    // The lower bound catches a reader that charges too much per row and refuses early: 8 MiB over
    // 48 bytes is about 174,762 rows of 6 characters.
    EXPECT_GE(lines.handedOut, 150000u * 6);
}

TEST(NumericTable, ByteBudget) {
    const std::string text = "1 2\n3 4\n\n";  // 3 rows x 2 columns: 48 bytes of values, 4 for the blank row
    for (bool twice : {false, true}) {
        EXPECT_EQ(readPieces(text, text, twice, 1, 10000000).status, ReadStatus::ok);
        // 40 bytes cannot hold even the 48 bytes of values, so both ways of reading must refuse.
        EXPECT_EQ(readPieces(text, text, twice, 1, 40).status, ReadStatus::overBudget);
    }
    // 48 + 4 = 52 is the exact need, and the budget is inclusive; one byte less is refused.
    EXPECT_EQ(readPieces(text, text, true, 1, 52).status, ReadStatus::ok);  // read twice, only the table is held
    EXPECT_EQ(readPieces(text, text, true, 1, 51).status, ReadStatus::overBudget);
}

// The first pass settles the table's shape and the second fills in the numbers. A second pass that
// differs in rows, width or blank lines must give changedWhileRead; this holds for a line that is
// now too long as well, which would otherwise be lineTooLong.
TEST(NumericTable, SecondPassThatSeesOtherLines) {
    const std::string text = "1 2\n3 4\n5 6\n";
    const std::string longLine(static_cast<std::size_t>(maxLineCharacters) + 1, '1');
    const struct {
        const char* name;
        std::string again;
        ReadStatus status;
    } cases[] = {
        {"the same", text, ReadStatus::ok},
        {"shrunk by a line", "1 2\n3 4\n", ReadStatus::changedWhileRead},
        {"shrunk to nothing", "", ReadStatus::changedWhileRead},
        {"cut inside a line", "1 2\n3 4\n5", ReadStatus::changedWhileRead},
        {"grown by a line", text + "7 8\n", ReadStatus::changedWhileRead},
        {"a line wider", "1 2\n3 4 9\n5 6\n", ReadStatus::changedWhileRead},
        {"a line too long", "1 2\n" + longLine + "\n5 6\n", ReadStatus::changedWhileRead},
        {"a line now blank", "1 2\n   \n5 6\n", ReadStatus::changedWhileRead},
        // Same lines, same shape: nothing tells the two passes apart, the second one's numbers are read.
        {"other digits", "1 2\n3 9\n5 6\n", ReadStatus::ok},
    };
    for (const auto& c : cases) {
        const NumericTable t = readPieces(text, c.again, true, 3);
        EXPECT_EQ(t.status, c.status) << c.name;
    }
}

// A pipe cannot be rewound, so the table must come out of a single pass.
TEST(NumericTable, PipesAndDevicesAreReadOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string text = "1 2\n\n3\n";
    // The few bytes fit in the pipe's buffer, so this write does not wait for a reader.
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The write end must be closed before reading, or the reader would wait for more input instead
    // of meeting the end.
    close(fds[1]);
    const NumericTable t = readNumericTable(("/dev/fd/" + std::to_string(fds[0])).c_str(), ' ');
    close(fds[0]);
    EXPECT_EQ(t.status, ReadStatus::ok);
    EXPECT_EQ(t.values, (std::vector<double>{1, 0, 3, 2, 0, 0}));
    EXPECT_EQ(t.fieldlessRows, std::vector<int>{1});
    // Zero bytes without end hold no line feed, so the line limit is what stops this read.
    EXPECT_EQ(readNumericTable("/dev/zero", ' ').status, ReadStatus::lineTooLong);
}

}  // namespace

namespace {

// `keep` limits the columns stored and `check` those whose fields are tested for being numbers;
// INT_MAX leaves either without a limit.
ReadOptions keeping(int keep, int check = INT_MAX) {
    ReadOptions o;
    o.keepColumns = keep;
    o.checkColumns = check;
    return o;
}

// Like readPieces, but with full options, the same text on each pass and a fixed seed, so two
// calls that differ only in options get the same first pieces.
NumericTable readWith(const std::string& text, bool twice, const ReadOptions& options) {
    PieceSource p{text, text, std::mt19937_64(7)};
    ByteSource s = p.source(twice);
    return readNumericTable(s, ' ', options);
}

// nonNumberFields counts every odd field, while oddFields keeps the details of the first three
// only. The kept value is what the conversion read before it stopped: 1 for "1,2,3" and 7 for
// "7\t8".
TEST(NumericTable, OddFieldsFirstFewAndCountOfTheRest) {
    const std::string text = "1,2,3\n4\n5  6\r\n7\t8\n9" + std::string(1, '\0') + "x\n12abc\n\nabc";
    ReadOptions blankLinesToo;
    blankLinesToo.fieldlessRowsAreOdd = true;
    for (bool twice : {false, true}) {
        EXPECT_EQ(readWith(text, twice, ReadOptions{}).nonNumberFields, 5) << "the blank line not counted";
        const NumericTable t = readWith(text, twice, blankLinesToo);
        ASSERT_EQ(t.oddFields.size(), 3u);
        EXPECT_EQ(t.nonNumberFields, 6);  // "1,2,3", "", "7\t8", "12abc", "", "abc"; "9" ends at its NUL
        EXPECT_EQ(t.oddFields[0].row, 0);
        EXPECT_EQ(t.oddFields[0].column, 0);
        EXPECT_EQ(t.oddFields[0].text, "1,2,3");
        EXPECT_EQ(t.oddFields[0].value, 1.0);
        EXPECT_EQ(t.oddFields[1].row, 2);
        EXPECT_EQ(t.oddFields[1].column, 1);
        EXPECT_EQ(t.oddFields[1].text, "");
        EXPECT_EQ(t.oddFields[2].text, "7\t8");
        EXPECT_EQ(t.oddFields[2].value, 7.0);
        EXPECT_EQ(t.bareReturnRow, -1);  // the CR before a line feed ends the line
    }
    // Kept texts are cut to oddFieldText characters, so a huge field cannot make the report huge.
    const NumericTable cut = readWith("1 " + std::string(100, 'x') + "\n", false, ReadOptions{});
    ASSERT_EQ(cut.oddFields.size(), 1u);
    EXPECT_EQ(cut.oddFields[0].text, std::string(oddFieldText, 'x'));
}

// bareReturnRow is the 0-based row of the first carriage return that is not part of a CR LF, or
// -1. In "1\r\r\n" the second return belongs to the line end and the first is the bare one, so the
// row is 0.
TEST(NumericTable, CarriageReturnsThatEndNoLine) {
    const struct {
        std::string text;
        int row;
    } cases[] = {
        {"1 1 10\r2 1 20\r", 0},                       // old Mac line ends: one line
        {"1\r\n2\r3\n", 1},      {"1\r\n\r\n3\r", 2},  // the last line's final return, no line feed after it
        {"1\r\r\n", 0},          {"1\r\n2\r\n", -1},
    };
    for (const auto& c : cases)
        for (bool twice : {false, true})
            EXPECT_EQ(readWith(c.text, twice, ReadOptions{}).bareReturnRow, c.row) << c.text;
}

// The search keeps x, y and id: wider lines are counted, their other fields skipped unread.
TEST(NumericTable, KeptColumns) {
    const std::string text = "1 2 3 x y\n4 5\n\n6 7 8 9\n";
    for (bool twice : {false, true}) {
        // Three columns are stored, yet filledColumns still reports the widest line, 5. The blank
        // line remains a row of zeros.
        const NumericTable t = readWith(text, twice, keeping(3));
        ASSERT_EQ(t.status, ReadStatus::ok);
        EXPECT_EQ(t.columns, 3);
        EXPECT_EQ(t.filledColumns, 5);
        EXPECT_EQ(t.rows, 4);
        EXPECT_EQ(t.values, (std::vector<double>{1, 4, 0, 6, 2, 5, 0, 7, 3, 0, 0, 8}));
        EXPECT_EQ(t.nonNumberFields, 0);  // "x" and "y" are never read
        // All five columns are stored but only the first is tested, so "x" and "y" go uncounted;
        // the last read in this loop tests every column and finds both.
        const NumericTable checked = readWith(text, twice, keeping(INT_MAX, 1));
        EXPECT_EQ(checked.columns, 5);
        EXPECT_EQ(checked.nonNumberFields, 0);
        EXPECT_EQ(readWith(text, twice, keeping(INT_MAX)).nonNumberFields, 2);
    }
    // The budget counts what is kept.
    EXPECT_EQ(readPieces(text, text, true, 1, 4 * 5 * 8 + 4).status, ReadStatus::ok);
    // The need is 4 rows x 5 columns x 8 bytes, plus 4 for the one blank row, 164 in all. With
    // three columns kept it falls to 100, which the budget below meets exactly.
    EXPECT_EQ(readPieces(text, text, true, 1, 4 * 5 * 8 + 3).status, ReadStatus::overBudget);
    ReadOptions kept = keeping(3);
    kept.byteBudget = 4 * 3 * 8 + 4;
    EXPECT_EQ(readWith(text, true, kept).status, ReadStatus::ok);
}

// One very wide line costs one line's buffer, not rows x widest row.
TEST(NumericTable, WideLineKeepsLittle) {
    std::string text = "1 1 1\n2 2 2\n5 5 18";
    for (int i = 0; i < 200000; ++i) text += " x";
    text += "\n3 3 3\n";
    ReadOptions o = keeping(3);
    o.byteBudget = 1u << 20;  // the table of every column would take 6.4 MB
    for (bool twice : {false, true}) {
        EXPECT_EQ(readWith(text, twice, keeping(INT_MAX)).status, ReadStatus::ok);
        ReadOptions all;
        all.byteBudget = o.byteBudget;
        EXPECT_EQ(readWith(text, twice, all).status, ReadStatus::overBudget);
        const NumericTable t = readWith(text, twice, o);
        ASSERT_EQ(t.status, ReadStatus::ok);
        EXPECT_EQ(t.values, (std::vector<double>{1, 2, 5, 3, 1, 2, 5, 3, 1, 2, 18, 3}));
        // The wide line's three numbers and 200000 times "x" are all counted, though only three
        // columns were stored.
        EXPECT_EQ(t.filledColumns, 200003);
    }
}

// A row check ends a source read once at the first row it refuses; a file is read to its end.
TEST(NumericTable, RowCheckEndsAStream) {
    const std::string text = "1 1\n\n2 x 5\n3 3\n";
    std::vector<int> seen;
    std::string texts;
    bool cut = false;
    ReadOptions o;
    // The check sees rows with fields only, so the blank row 1 is missing from `seen`. It refuses
    // the row whose first value is 2.
    o.onRow = [&](const RowFields& row) {
        seen.push_back(row.row);
        for (int k = 0; k < row.count; ++k) texts += std::string(row.texts[k]) + "|";
        cut = row.lastCutAtNul;
        return row.values[0] != 2;
    };
    const NumericTable once = readWith(text, false, o);
    EXPECT_TRUE(once.endedEarly);
    // The refused row is still part of the table: rows 0, 1 and 2 make 3.
    EXPECT_EQ(once.rows, 3);
    EXPECT_EQ(seen, (std::vector<int>{0, 2}));
    EXPECT_EQ(texts, "1|1|2|x|5|");
    seen.clear();
    // With a rewindable source the refusal does not stop the read. Row 3 is still checked, and
    // each row is seen once although the text can be passed over twice.
    const NumericTable twice = readWith(text, true, o);
    EXPECT_FALSE(twice.endedEarly);
    EXPECT_EQ(twice.rows, 4);
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 3}));
    // lastCutAtNul tells that the row's last field ended at a NUL and not at the line's own end.
    readWith(std::string("7 8\0 9\n", 7), false, o);
    EXPECT_TRUE(cut);
    readWith("7 8\n", false, o);
    EXPECT_FALSE(cut);
}

// `reason` carries the errno value behind a cannotOpen, and is 0 after a good read.
TEST(NumericTable, ReasonAFileCannotBeRead) {
    TempDir dir;
    EXPECT_EQ(readNumericTable((dir.path() + "/missing").c_str(), ' ').reason, ENOENT);
    EXPECT_EQ(readNumericTable(dir.path().c_str(), ' ').reason, EISDIR);
    EXPECT_EQ(readNumericTable(dir.write("t.txt", "1\n").c_str(), ' ').reason, 0);
}

// A file rewritten in place with text of the same size while it is read: its times tell.
TEST(NumericTable, FileRewrittenWhileRead) {
    TempDir dir;
    const std::string path = dir.write("t.txt", "1 2\n3 4\n");
    usleep(30000);  // past the clock tick of the file's own writing, so that the rewrite's time differs
    bool done = false;
    ReadOptions o;
    // The first row's check is the moment when the file is surely open and being read, so the
    // rewrite happens there. `done` limits it to one.
    o.onRow = [&](const RowFields&) {
        if (!done) dir.write("t.txt", "5 6\n7 8\n");
        done = true;
        return true;
    };
    EXPECT_EQ(readNumericTable(path.c_str(), ' ', o).status, ReadStatus::changedWhileRead);
    // Replaced under its name by another file: the path's inode differs.
    done = false;
    // The new text equals what the file already holds after the first half, so the contents cannot
    // give the change away; only the file's identity does.
    o.onRow = [&](const RowFields&) {
        if (!done) {
            dir.write("u.txt", "5 6\n7 8\n");
            EXPECT_EQ(rename((dir.path() + "/u.txt").c_str(), path.c_str()), 0);
        }
        done = true;
        return true;
    };
    EXPECT_EQ(readNumericTable(path.c_str(), ' ', o).status, ReadStatus::changedWhileRead);
    // With nothing touching the file the same path reads well, so the refusals above came from the
    // changes alone.
    EXPECT_EQ(readNumericTable(path.c_str(), ' ').status, ReadStatus::ok);
}

}  // namespace

namespace {

// Keeping the first three columns gives the whole table's first three, and the same shape facts,
// on every kind of text; odd fields are the whole read's among those columns.
TEST(NumericTable, KeptColumnsAreTheWholeTablesFirst) {
    std::mt19937_64 rng(29);
    for (int i = 0; i < 1500; ++i) {
        const std::string text = randomText(rng, i % 100 == 0, i % 20 == 1);
        const std::string what = "text " + std::to_string(i);
        for (bool twice : {false, true}) {
            const NumericTable whole = readWith(text, twice, ReadOptions{});
            const NumericTable kept = readWith(text, twice, keeping(3, 3));
            ASSERT_EQ(kept.status, whole.status) << what;
            if (whole.status != ReadStatus::ok) continue;
            ASSERT_EQ(kept.rows, whole.rows) << what;
            // A table narrower than three columns keeps its own width.
            ASSERT_EQ(kept.columns, std::min(whole.columns, 3)) << what;
            EXPECT_EQ(kept.filledColumns, whole.filledColumns) << what;
            EXPECT_EQ(kept.fieldlessRows, whole.fieldlessRows) << what;
            EXPECT_EQ(kept.bareReturnRow, whole.bareReturnRow) << what;
            const std::size_t n = kept.values.size();
            ASSERT_LE(n, whole.values.size()) << what;
            if (n > 0) {
                // Values are stored column by column, so the kept columns must be the first n
                // doubles of the whole table, bit for bit. For n = 0 the data pointers may be null
                // and are not passed on.
                EXPECT_EQ(std::memcmp(kept.values.data(), whole.values.data(), n * sizeof(double)), 0) << what;
            }
            // Compared with a read that stores every column but tests only the first three,
            // because `whole` also counts odd fields further right.
            EXPECT_EQ(kept.nonNumberFields, readWith(text, twice, keeping(INT_MAX, 3)).nonNumberFields) << what;
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
