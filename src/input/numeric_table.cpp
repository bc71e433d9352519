#include "input/numeric_table.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one pass over the lines saw; two passes over an unchanged file see the same.
struct Shape {
    long long lines = 0, rows = 0, columns = 0, fieldless = 0, filledColumns = 0;
    bool operator==(const Shape&) const = default;
};

// Every line through `onRow(line, row, fields, fieldless)` except a final read that holds no text:
// a final line feed (or an empty file) adds no row. A blank line anywhere else stays a row.
template <class OnRow>
ReadStatus scanLines(LineBuffer& lines, char delimiter, Shape& shape, OnRow onRow) {
    Line line{};
    for (;;) {
        switch (nextLine(lines, line)) {
            case LineRead::tooLong: return ReadStatus::lineTooLong;
            case LineRead::failed: return ReadStatus::cannotOpen;
            case LineRead::line: break;
        }
        const long long fields = std::count(line.begin, line.textEnd, delimiter) + 1;
        shape.columns = std::max(shape.columns, fields);
        if (++shape.lines > INT_MAX) return ReadStatus::tooLarge;
        if (line.last && line.textEnd == line.begin) return ReadStatus::ok;
        const bool fieldless = std::all_of(line.begin, line.end, [delimiter](char c) { return c == delimiter; });
        if (fieldless) ++shape.fieldless;
        else shape.filledColumns = std::max(shape.filledColumns, fields);
        ++shape.rows;
        if (const ReadStatus s = onRow(line, static_cast<int>(shape.rows - 1), fields, fieldless); s != ReadStatus::ok)
            return s;
        if (line.last) return ReadStatus::ok;
    }
}

// strtod's value of [begin, end): directly for a sign and at most 15 digits, which every file of
// whole numbers holds and whose value is exact (below 2^53), so strtod could only give the same.
double toNumber(char* begin, char* end, char*& numberEnd) {
    const char* p = begin;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (end - p >= 1 && end - p <= 15) {
        std::int64_t n = 0;
        const char* q = p;
        while (q != end && *q >= '0' && *q <= '9') n = n * 10 + (*q++ - '0');
        if (q == end) {
            numberEnd = end;
            const double v = static_cast<double>(n);
            return negative ? -v : v;
        }
    }
    return std::strtod(begin, &numberEnd);
}

// Converts a line's fields in order, put(k, value) for field k; a NUL is written at each field's end.
// Counts into the table the fields that are not wholly a number.
template <class Put>
bool convertFields(const Line& line, char delimiter, int row, bool fieldless, NumericTable& table, Put put) {
    char* fieldStart = line.begin;
    for (int k = 0;; ++k) {
        const std::size_t left = static_cast<std::size_t>(line.textEnd - fieldStart);
        char* stop = static_cast<char*>(std::memchr(fieldStart, delimiter, left));
        const bool atEnd = stop == nullptr;
        if (atEnd) stop = line.textEnd;
        *stop = '\0';
        char* numberEnd = nullptr;
        if (!put(k, toNumber(fieldStart, stop, numberEnd))) return false;
        if (!fieldless && (numberEnd != stop || fieldStart == stop) && table.nonNumberFields++ == 0) {
            table.firstNonNumberRow = row;
            table.firstNonNumberColumn = k;
        }
        if (atEnd) return true;
        fieldStart = stop + 1;
    }
}

std::uint64_t tableBytes(const Shape& shape) {
    return static_cast<std::uint64_t>(shape.rows) * static_cast<std::uint64_t>(shape.columns) * sizeof(double) +
           static_cast<std::uint64_t>(shape.fieldless) * sizeof(int);
}

void setShape(NumericTable& table, const Shape& shape) {
    table.rows = static_cast<int>(shape.rows);
    table.columns = static_cast<int>(shape.columns);
    table.filledColumns = static_cast<int>(shape.filledColumns);
}

// A source read twice: the first pass sizes the table, the second converts into it. The second must
// see the lines of the first, else the file changed between them.
NumericTable readTwice(LineBuffer& lines, char delimiter, std::uint64_t byteBudget) {
    NumericTable table;
    Shape first;
    table.status = scanLines(lines, delimiter, first, [](const Line&, int, long long, bool) { return ReadStatus::ok; });
    if (table.status != ReadStatus::ok) return table;
    const std::uint64_t firstBytes = lines.consumed;
    if (tableBytes(first) > byteBudget) {
        table.status = ReadStatus::overBudget;
        return table;
    }
    table.values.assign(static_cast<std::size_t>(first.rows) * static_cast<std::size_t>(first.columns), 0.0);
    table.fieldlessRows.reserve(static_cast<std::size_t>(first.fieldless));
    if (!rewindLineBuffer(lines)) {
        table.status = ReadStatus::cannotOpen;
        return table;
    }
    const std::size_t rows = static_cast<std::size_t>(first.rows);
    Shape second;
    auto convert = [&](const Line& line, int row, long long fields, bool fieldless) {
        if (row >= first.rows || fields > first.columns) return ReadStatus::changedWhileRead;
        if (fieldless) table.fieldlessRows.push_back(row);
        double* column = table.values.data() + row;
        convertFields(line, delimiter, row, fieldless, table, [&](int k, double v) {
            column[static_cast<std::size_t>(k) * rows] = v;
            return true;
        });
        return ReadStatus::ok;
    };
    ReadStatus status = scanLines(lines, delimiter, second, convert);
    if (status == ReadStatus::lineTooLong || status == ReadStatus::tooLarge ||
        (status == ReadStatus::ok && (!(second == first) || lines.consumed != firstBytes)))
        status = ReadStatus::changedWhileRead;
    table.status = status;
    if (status != ReadStatus::ok) return table;
    setShape(table, first);
    return table;
}

// The values of a source read once, held row by row in chunks: each row as wide as the widest so far
// (shorter rows padded with zeros), with the rows where that width grew. At most the table's values.
struct HeldRows {
    static constexpr std::size_t chunkValues = std::size_t{1} << 16;
    struct Widening {
        int row, width;
    };
    std::vector<std::unique_ptr<double[]>> chunks;
    std::size_t used = chunkValues;  // values in the last chunk
    std::vector<Widening> widenings;
    int width = 0;

    std::uint64_t bytes() const {
        return chunks.size() * chunkValues * sizeof(double) + widenings.size() * sizeof(Widening) +
               chunks.size() * sizeof(chunks[0]);
    }
};

NumericTable readOnce(LineBuffer& lines, char delimiter, std::uint64_t byteBudget) {
    NumericTable table;
    HeldRows held;
    Shape shape;
    // Everything the read needs at its end: what is held, and the table it becomes.
    auto fits = [&](std::uint64_t more) { return held.bytes() + more + tableBytes(shape) <= byteBudget; };
    auto push = [&](double v) {
        if (held.used == HeldRows::chunkValues) {
            if (!fits(HeldRows::chunkValues * sizeof(double))) return false;
            held.chunks.emplace_back(new double[HeldRows::chunkValues]);
            held.used = 0;
        }
        held.chunks.back()[held.used++] = v;
        return true;
    };
    table.status = scanLines(lines, delimiter, shape, [&](const Line& line, int row, long long fields, bool fieldless) {
        if (fieldless) table.fieldlessRows.push_back(row);
        if (fields > held.width) {
            held.widenings.push_back({row, static_cast<int>(fields)});
            held.width = static_cast<int>(fields);
        }
        if (!convertFields(line, delimiter, row, fieldless, table, [&](int, double v) { return push(v); }))
            return ReadStatus::overBudget;
        for (long long k = fields; k < held.width; ++k)
            if (!push(0.0)) return ReadStatus::overBudget;
        return ReadStatus::ok;
    });
    if (table.status == ReadStatus::ok && !fits(0)) table.status = ReadStatus::overBudget;
    if (table.status != ReadStatus::ok) {
        table.fieldlessRows.clear();
        return table;
    }
    setShape(table, shape);
    const std::size_t rows = static_cast<std::size_t>(shape.rows);
    table.values.assign(rows * static_cast<std::size_t>(shape.columns), 0.0);
    std::size_t chunk = 0, at = 0, widening = 0;
    int width = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        if (widening < held.widenings.size() && static_cast<std::size_t>(held.widenings[widening].row) == r)
            width = held.widenings[widening++].width;
        for (int k = 0; k < width; ++k) {
            if (at == HeldRows::chunkValues) {
                held.chunks[chunk++].reset();  // copied: free it before the next is read
                at = 0;
            }
            table.values[r + static_cast<std::size_t>(k) * rows] = held.chunks[chunk][at++];
        }
    }
    return table;
}

struct DescriptorCloser {
    int fd;
    ~DescriptorCloser() { close(fd); }
};

}  // namespace

NumericTable readNumericTable(ByteSource& source, char delimiter, std::uint64_t byteBudget) {
    LineBuffer lines = openLineBuffer(source);
    return source.rewind ? readTwice(lines, delimiter, byteBudget) : readOnce(lines, delimiter, byteBudget);
}

NumericTable readNumericTable(const char* path, char delimiter, std::uint64_t byteBudget) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NumericTable{};
    const DescriptorCloser closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) return NumericTable{};
    ByteSource source;
    source.read = [fd](char* buffer, std::size_t size) -> long {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, size);
            if (got >= 0 || errno != EINTR) return static_cast<long>(got);
        }
    };
    // Files the kernel makes up as they are read (/proc) say they are empty: read them once.
    if (S_ISREG(info.st_mode) && info.st_size > 0) source.rewind = [fd] { return lseek(fd, 0, SEEK_SET) == 0; };
    return readNumericTable(source, delimiter, byteBudget);
}

NumericTable parseNumericTable(const std::vector<char>& text, char delimiter) {
    std::size_t at = 0;
    ByteSource source;
    source.read = [&](char* buffer, std::size_t size) -> long {
        const std::size_t n = std::min(size, text.size() - at);
        if (n > 0) std::memcpy(buffer, text.data() + at, n);
        at += n;
        return static_cast<long>(n);
    };
    source.rewind = [&] {
        at = 0;
        return true;
    };
    return readNumericTable(source, delimiter);
}
