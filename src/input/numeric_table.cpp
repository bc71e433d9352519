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

#include "input/plain_number.h"

namespace quadseek {

namespace {

// What one pass over the lines saw; two passes over an unchanged file see the same.
struct Shape {
    long long lines = 0, rows = 0, columns = 0, fieldless = 0, filledColumns = 0;
    bool operator==(const Shape&) const = default;
};

// Every line through `onRow(line, row, fields, fieldless)` except a final read that holds no text:
// a final line feed (or an empty file) adds no row. A blank line anywhere else stays a row. After a
// row for which `stop` became true no more lines are read.
template <class OnRow>
ReadStatus scanLines(LineBuffer& lines, char delimiter, Shape& shape, const bool& stop, OnRow onRow) {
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
        if (line.last || stop) return ReadStatus::ok;
    }
}

// plainStrtod's value of [begin, end): directly for a sign and at most 15 digits, which every file of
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
    return plainStrtod(begin, &numberEnd);
}

// Wholly a number: plainStrtod read something and left only white space.
bool wholly(const char* begin, const char* numberEnd, const char* end) {
    return numberEnd != begin &&
           std::all_of(numberEnd, end, [](char c) { return isPlainSpace(static_cast<unsigned char>(c)); });
}

std::size_t keptColumns(long long fields, const ReadOptions& options) {
    return static_cast<std::size_t>(std::min<long long>(fields, options.keepColumns));
}

// What one row hands to ReadOptions::onRow, kept between rows so that its storage is reused.
struct RowCheck {
    std::vector<double> values;
    std::vector<std::string_view> texts;
};

// Converts a line's first keepColumns fields in order, put(k, value) for field k; a NUL is written at
// each field's end. Notes into the table the fields that are not wholly a number and a bare carriage
// return, and hands the row to options.onRow; false when put refuses a value. `stop` is set when
// onRow ends the read.
template <class Put>
bool convertFields(const Line& line, char delimiter, int row, bool fieldless, const ReadOptions& options,
                   NumericTable& table, RowCheck& check, bool& stop, Put put) {
    if (table.bareReturnRow < 0 && std::memchr(line.begin, '\r', static_cast<std::size_t>(line.textEnd - line.begin)))
        table.bareReturnRow = row;
    if (options.onRow) {
        check.values.clear();
        check.texts.clear();
    }
    char* fieldStart = line.begin;
    bool cutAtNul = false;
    for (int k = 0; k < options.keepColumns; ++k) {
        const std::size_t left = static_cast<std::size_t>(line.textEnd - fieldStart);
        char* stopAt = static_cast<char*>(std::memchr(fieldStart, delimiter, left));
        const bool atEnd = stopAt == nullptr;
        if (atEnd) stopAt = line.textEnd;
        *stopAt = '\0';
        char* numberEnd = nullptr;
        const double v = toNumber(fieldStart, stopAt, numberEnd);
        if (!put(k, v)) return false;
        if (options.onRow) {
            check.values.push_back(v);
            check.texts.emplace_back(fieldStart, static_cast<std::size_t>(stopAt - fieldStart));
        }
        if ((!fieldless || options.fieldlessRowsAreOdd) && k < options.checkColumns &&
            !wholly(fieldStart, numberEnd, stopAt)) {
            if (table.nonNumberFields++ == 0) {
                table.firstNonNumberRow = row;
                table.firstNonNumberColumn = k;
            }
            if (table.oddFields.size() < static_cast<std::size_t>(mostOddFields))
                table.oddFields.push_back(
                    {row, k, std::string(fieldStart, std::min<std::size_t>(stopAt - fieldStart, oddFieldText)), v});
        }
        if (atEnd) {
            cutAtNul = line.textEnd != line.end;
            break;
        }
        fieldStart = stopAt + 1;
    }
    if (options.onRow && !fieldless &&
        !options.onRow(
            RowFields{row, static_cast<int>(check.values.size()), check.values.data(), check.texts.data(), cutAtNul}))
        stop = true;
    return true;
}

std::uint64_t tableBytes(const Shape& shape, const ReadOptions& options) {
    return static_cast<std::uint64_t>(shape.rows) * keptColumns(shape.columns, options) * sizeof(double) +
           static_cast<std::uint64_t>(shape.fieldless) * sizeof(int);
}

void setShape(NumericTable& table, const Shape& shape, const ReadOptions& options) {
    table.rows = static_cast<int>(shape.rows);
    table.columns = static_cast<int>(keptColumns(shape.columns, options));
    table.filledColumns = static_cast<int>(shape.filledColumns);
}

// A source read twice: the first pass sizes the table, the second converts into it. The second must
// see the lines of the first, else the file changed between them.
NumericTable readTwice(LineBuffer& lines, char delimiter, const ReadOptions& options) {
    NumericTable table;
    Shape first;
    const bool never = false;
    table.status =
        scanLines(lines, delimiter, first, never, [](const Line&, int, long long, bool) { return ReadStatus::ok; });
    if (table.status != ReadStatus::ok) return table;
    const std::uint64_t firstBytes = lines.consumed;
    if (tableBytes(first, options) > options.byteBudget) {
        table.status = ReadStatus::overBudget;
        return table;
    }
    const std::size_t rows = static_cast<std::size_t>(first.rows);
    table.values.assign(rows * keptColumns(first.columns, options), 0.0);
    table.fieldlessRows.reserve(static_cast<std::size_t>(first.fieldless));
    if (!rewindLineBuffer(lines)) {
        table.status = ReadStatus::cannotOpen;
        return table;
    }
    Shape second;
    RowCheck check;
    bool ignored = false;  // a file is read to its end: its size bounds it
    auto convert = [&](const Line& line, int row, long long fields, bool fieldless) {
        if (row >= first.rows || fields > first.columns) return ReadStatus::changedWhileRead;
        if (fieldless) table.fieldlessRows.push_back(row);
        double* column = table.values.data() + row;
        convertFields(line, delimiter, row, fieldless, options, table, check, ignored, [&](int k, double v) {
            column[static_cast<std::size_t>(k) * rows] = v;
            return true;
        });
        ignored = false;
        return ReadStatus::ok;
    };
    ReadStatus status = scanLines(lines, delimiter, second, never, convert);
    if (status == ReadStatus::lineTooLong || status == ReadStatus::tooLarge ||
        (status == ReadStatus::ok && (!(second == first) || lines.consumed != firstBytes)))
        status = ReadStatus::changedWhileRead;
    table.status = status;
    if (status != ReadStatus::ok) return table;
    setShape(table, first, options);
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

NumericTable readOnce(LineBuffer& lines, char delimiter, const ReadOptions& options) {
    NumericTable table;
    HeldRows held;
    Shape shape;
    RowCheck check;
    bool stop = false;
    // Everything the read needs at its end: what is held, and the table it becomes.
    auto fits = [&](std::uint64_t more) {
        return held.bytes() + more + tableBytes(shape, options) <= options.byteBudget;
    };
    auto push = [&](double v) {
        if (held.used == HeldRows::chunkValues) {
            if (!fits(HeldRows::chunkValues * sizeof(double))) return false;
            held.chunks.emplace_back(new double[HeldRows::chunkValues]);
            held.used = 0;
        }
        held.chunks.back()[held.used++] = v;
        return true;
    };
    table.status =
        scanLines(lines, delimiter, shape, stop, [&](const Line& line, int row, long long fields, bool fieldless) {
            if (fieldless) table.fieldlessRows.push_back(row);
            const int kept = static_cast<int>(keptColumns(fields, options));
            if (kept > held.width) {
                held.widenings.push_back({row, kept});
                held.width = kept;
            }
            if (!convertFields(line, delimiter, row, fieldless, options, table, check, stop,
                               [&](int, double v) { return push(v); }))
                return ReadStatus::overBudget;
            for (int k = kept; k < held.width; ++k)
                if (!push(0.0)) return ReadStatus::overBudget;
            return ReadStatus::ok;
        });
    table.endedEarly = stop;
    if (table.status == ReadStatus::ok && !fits(0)) table.status = ReadStatus::overBudget;
    if (table.status != ReadStatus::ok) {
        table.fieldlessRows.clear();
        return table;
    }
    setShape(table, shape, options);
    const std::size_t rows = static_cast<std::size_t>(shape.rows);
    table.values.assign(rows * static_cast<std::size_t>(table.columns), 0.0);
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

NumericTable readNumericTable(ByteSource& source, char delimiter, const ReadOptions& options) {
    LineBuffer lines = openLineBuffer(source);
    return source.rewind ? readTwice(lines, delimiter, options) : readOnce(lines, delimiter, options);
}

namespace {

// What says a regular file was rewritten: its size, times and, by its path, its inode.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

NumericTable cannotOpen(int reason) {
    NumericTable table;
    table.reason = reason;
    return table;
}

}  // namespace

NumericTable readNumericTable(const char* path, char delimiter, const ReadOptions& options) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cannotOpen(errno);
    const DescriptorCloser closer{fd};
    struct stat before {};
    if (fstat(fd, &before) != 0) return cannotOpen(errno);
    if (S_ISDIR(before.st_mode)) return cannotOpen(EISDIR);
    int readError = 0;
    ByteSource source;
    source.read = [fd, &readError](char* buffer, std::size_t size) -> long {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, size);
            if (got >= 0 || errno != EINTR) {
                if (got < 0) readError = errno;
                return static_cast<long>(got);
            }
        }
    };
    // Files the kernel makes up as they are read (/proc) say they are empty: read them once.
    if (S_ISREG(before.st_mode) && before.st_size > 0) source.rewind = [fd] { return lseek(fd, 0, SEEK_SET) == 0; };
    NumericTable table = readNumericTable(source, delimiter, options);
    if (table.status == ReadStatus::cannotOpen) table.reason = readError;
    struct stat after {
    }, named{};
    if (table.status == ReadStatus::ok && S_ISREG(before.st_mode) &&
        (fstat(fd, &after) != 0 || stat(path, &named) != 0 || !sameFile(before, after) ||
         named.st_dev != before.st_dev || named.st_ino != before.st_ino)) {
        table = NumericTable{};
        table.status = ReadStatus::changedWhileRead;
    }
    return table;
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

}  // namespace quadseek
