/*
 * Words the hints about fields that were probably separated wrongly. Both functions go back to the
 * file by its path, since the hint depends on the field's text and not only on the number read
 * from it.
 */
#include "cli/field_warnings.h"

#include <charconv>
#include <cstdio>

#include "input/field_text.h"
#include "input/point_image.h"

namespace {

constexpr int mostWarnings = 3;
constexpr std::size_t mostQuoted = 60;
constexpr const char* separatorAdvice = "fields are separated by single blanks";

// The field in double quotes, control characters, quotes and backslashes escaped, long ones cut.
std::string quoted(const std::string& text) {
    std::string q = "\"";
    for (std::size_t i = 0; i < text.size() && i < mostQuoted; ++i) {
        // Unsigned, so bytes from 0x80 up are copied as they are; as negative chars they would
        // pass the test for control characters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') q += "\\t";
        else if (c == '\r') q += "\\r";
        else if (c == '"' || c == '\\') q += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c == 0x7f) {
            // An escape such as \x1b takes four characters and the terminator.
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
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string fieldWarnings(const char* path) {
    // The limit bounds the fields kept in `first`, while `count` goes on past it: with 10 odd
    // fields and 3 kept, three lines are followed by "7 more such fields".
    const OddFields odd = fieldsNotWhollyNumbers(path, ' ', mostWarnings);
    std::string lines;
    for (const OddField& f : odd.first)
        lines += std::string("quadseek: warning: ") + path + " line " + std::to_string(f.line) + " field " +
                 std::to_string(f.field) + " " + quoted(f.text) + " reads as " + shortest(f.value) + "; " +
                 separatorAdvice + "\n";
    if (odd.count > static_cast<long long>(odd.first.size()))
        lines += std::string("quadseek: warning: ") + path + " has " +
                 std::to_string(odd.count - static_cast<long long>(odd.first.size())) + " more such fields\n";
    return lines;
}

std::string emptyCoordinateNote(const char* path, const NumericTable& clusterTable) {
    int row = 0, column = 0;
    std::string text;
    if (!firstBadCoordinate(clusterTable, row, column)) return {};
    // Row and column count from 0, the file's lines and fields from 1. A bad coordinate that does
    // have text gets no note, as blanks are then not the cause to name.
    if (!fieldTextAt(path, ' ', row + 1, column + 1, text) || !text.empty()) return {};
    return " (field " + std::to_string(column + 1) + " is empty: " + separatorAdvice + ")";
}
