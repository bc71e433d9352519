#include "reference/numeric_table_reference.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace reference {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool readWholeFile(const char* path, std::vector<char>& text) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return false;
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    if (S_ISREG(info.st_mode) && info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size) + 1);
    char chunk[1 << 16];
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        text.insert(text.end(), chunk, chunk + got);
        if (got < sizeof chunk) break;
    }
    return !std::ferror(file.get());
}

// One read of the line reader: [begin, end) is the line without its line feed
// (and without a carriage return just before it); textEnd stops at the first NUL.
struct Line {
    std::size_t begin, end, textEnd, next;
    bool reachedEnd;
};

Line readLine(const std::vector<char>& text, std::size_t pos, std::size_t size) {
    const char* base = text.data();
    const void* lf = pos < size ? std::memchr(base + pos, '\n', size - pos) : nullptr;
    Line line{};
    line.begin = pos;
    if (lf) {
        line.end = static_cast<std::size_t>(static_cast<const char*>(lf) - base);
        line.next = line.end + 1;
        line.reachedEnd = false;
        if (line.end > line.begin && base[line.end - 1] == '\r') --line.end;
    } else {
        line.end = size;
        line.next = size;
        line.reachedEnd = true;
    }
    const void* nul = std::memchr(base + line.begin, '\0', line.end - line.begin);
    line.textEnd = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - base) : line.end;
    return line;
}

}  // namespace

NumericTable parseNumericTable(std::vector<char>& text, char delimiter) {
    NumericTable table;
    const std::size_t size = text.size();
    text.push_back('\0');  // sentinel so the last field is terminated

    // First pass: size the table.
    long long rows = 0, columns = 0;
    std::size_t pos = 0;
    Line line{};
    for (;;) {  // each pass moves pos past a line feed, or stops at the end of the text
        line = readLine(text, pos, size);
        if (static_cast<long>(line.end - line.begin) > maxLineCharacters) {
            table.status = ReadStatus::lineTooLong;
            return table;
        }
        long long delimiters = std::count(text.begin() + static_cast<long>(line.begin),
                                          text.begin() + static_cast<long>(line.textEnd), delimiter);
        columns = std::max(columns, delimiters + 1);
        ++rows;
        if (rows > INT_MAX) {
            table.status = ReadStatus::tooLarge;
            return table;
        }
        if (line.reachedEnd) break;
        pos = line.next;
    }
    if (line.textEnd == line.begin) --rows;  // a final line feed (or an empty file) adds no row
    if (columns > INT_MAX) {
        table.status = ReadStatus::tooLarge;
        return table;
    }
    table.rows = static_cast<int>(rows);
    table.columns = static_cast<int>(columns);
    table.values.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns), 0.0);

    // Second pass: convert every field in place.
    char* base = text.data();
    pos = 0;
    for (long long r = 0; r < rows; ++r) {
        line = readLine(text, pos, size);
        std::size_t fieldStart = line.begin;
        long long k = 0;
        for (std::size_t i = line.begin;; ++i) {
            bool atEnd = i == line.textEnd;
            if (atEnd || base[i] == delimiter) {
                base[i] = '\0';
                table.values[static_cast<std::size_t>(r + k * rows)] = std::strtod(base + fieldStart, nullptr);
                ++k;
                fieldStart = i + 1;
                if (atEnd) break;
            }
        }
        if (line.reachedEnd) break;
        pos = line.next;
    }
    table.status = ReadStatus::ok;
    return table;
}

NumericTable readNumericTable(const char* path, char delimiter) {
    std::vector<char> text;
    if (!readWholeFile(path, text)) return NumericTable{};
    return parseNumericTable(text, delimiter);
}

}  // namespace reference
