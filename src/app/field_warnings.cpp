/*
 * Words what is odd about an input file from notes the reader left in the NumericTable or
 * BadCoordinateText, without opening the file again. fieldWarnings and droppedValuesWarning return
 * finished warning lines, badCoordinateProblem a phrase for a refusal; each returns an empty
 * string when it has nothing to tell. Rows and columns are counted from 0 in the tables and from 1
 * in the messages.
 */
#include "app/field_warnings.h"

#include <charconv>
#include <cstdio>

#include "input/plain_number.h"

namespace quadseek {

namespace {

constexpr int mostWarnings = 3;
constexpr std::size_t mostQuoted = 60;
constexpr const char* separatorAdvice = "fields are separated by single blanks";
constexpr const char* returnAdvice = "lines end at line feeds only";
constexpr const char* byteOrderMark = "\xEF\xBB\xBF";

// Searching backwards from position 0 tests the prefix alone, without scanning the rest of the
// text.
bool startsWithMark(const std::string& text) { return text.rfind(byteOrderMark, 0) == 0; }

// The field in double quotes, control characters, bytes beyond ASCII (a byte order mark, a binary
// file's bytes), quotes and backslashes escaped, long ones cut.
std::string quoted(const std::string& text) {
    std::string q = "\"";
    // The cut counts bytes of the field, not of the output: 60 escaped bytes can grow to 240
    // characters.
    for (std::size_t i = 0; i < text.size() && i < mostQuoted; ++i) {
        // Unsigned, so a byte such as 0xEF compares as 239 and prints as \xef; a negative value
        // would print with its sign extended.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') q += "\\t";
        else if (c == '\r') q += "\\r";
        else if (c == '"' || c == '\\') q += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            q += hex;
        } else q += static_cast<char>(c);
    }
    if (text.size() > mostQuoted) q += "...";
    return q + "\"";
}

// The shortest text that reads back as v.
std::string shortest(double v) {
    // The shortest form of a double needs at most 24 characters, so this cannot run out. to_chars
    // ignores the locale and writes no terminator, hence the length from result.ptr.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

std::string lineAndField(int row, int column) {
    return "line " + std::to_string(row + 1) + " field " + std::to_string(column + 1);
}

// Why a field is not wholly a number, as far as its text tells.
const char* adviceFor(const OddField& f) {
    // The mark is tested before the carriage return, since a first field can have both and the
    // mark alone already spoils the number.
    if (f.row == 0 && f.column == 0 && startsWithMark(f.text))
        return "the file starts with a UTF-8 byte order mark: save it without one";
    if (f.text.find('\r') != std::string::npos) return returnAdvice;
    return separatorAdvice;
}

// Relies on fieldlessRows being in ascending order: 0, 1, 4 gives row 2.
int firstFilledRow(const NumericTable& table) {
    int r = 0;
    for (const int fieldless : table.fieldlessRows)
        if (fieldless == r) ++r;
    return r;
}

}  // namespace

std::string fieldWarnings(const char* path, const NumericTable& table) {
    const std::string warning = std::string("quadseek: warning: ") + path + " ";
    std::string lines;
    if (table.bareReturnRow >= 0)
        lines += warning + "line " + std::to_string(table.bareReturnRow + 1) +
                 " holds a carriage return that ends no line: " + returnAdvice + "\n";
    for (const OddField& f : table.oddFields)
        lines += warning + lineAndField(f.row, f.column) + " " + quoted(f.text) + " reads as " + shortest(f.value) +
                 "; " + adviceFor(f) + "\n";
    // nonNumberFields counts all such fields while oddFields keeps some of them; the difference is
    // what was not listed above.
    const long long more = table.nonNumberFields - static_cast<long long>(table.oddFields.size());
    if (more > 0) lines += warning + "has " + std::to_string(more) + " more such fields\n";
    return lines;
}

std::string droppedValuesWarning(const char* features, const char* hist, const NumericTable& featureList) {
    const int rows = featureList.rows, columns = featureList.columns;
    // With a single row or column the longer side covers all values, so nothing is dropped.
    if (rows < 2 || columns < 2) return {};
    const long long bins = rows > columns ? rows : columns;
    // Widened before multiplying, so a large table does not overflow int.
    const long long all = static_cast<long long>(rows) * columns;
    std::string named;
    for (long long i = bins; i < all && i < bins + mostWarnings; ++i)
        named +=
            std::string(i == bins ? "" : ", ") + lineAndField(static_cast<int>(i % rows), static_cast<int>(i / rows));
    if (all - bins > mostWarnings) named += " and " + std::to_string(all - bins - mostWarnings) + " more";
    return std::string("quadseek: warning: ") + features + " and " + hist + " have " + std::to_string(rows) +
           " rows x " + std::to_string(columns) + " columns: only their first " + std::to_string(bins) +
           " values, read column by column, are the bins and targets; " + std::to_string(all - bins) +
           " are dropped (" + named + ")\n";
}

std::string badCoordinateProblem(const BadCoordinateText& bad, const NumericTable& clusterTable) {
    if (bad.row < 0) return {};
    const std::string line = "line " + std::to_string(bad.row + 1);
    // Text that is empty because a NUL cut it off is not an empty field, so it gets no advice
    // about blanks.
    if (bad.text.empty() && !bad.cutAtNul)
        return line + " has a coordinate that is not a number from 1 to 65536 (field " +
               std::to_string(bad.column + 1) + " is empty: " + separatorAdvice + ")";
    if (bad.row == 0 && bad.column == 0 && startsWithMark(bad.text))
        return "it starts with a UTF-8 byte order mark (bytes EF BB BF), which reads as no number: "
               "save the file without one";
    char* end = nullptr;
    plainStrtod(bad.text.c_str(), &end);
    // A header is assumed only on the first line that has fields, and only if no number can be
    // read from the start of the text: "x" counts, "12abc" does not.
    if (bad.row == firstFilledRow(clusterTable) && !bad.text.empty() && end == bad.text.c_str())
        return line + " is a header (field " + std::to_string(bad.column + 1) + " is " + quoted(bad.text) +
               "), but the file holds numbers only (x y clusterId): remove that line";
    return {};
}

}  // namespace quadseek
