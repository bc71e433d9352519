#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace quadseek {

// Where a reader's bytes come from. `read` fills up to `size` bytes and returns how many, 0 at the
// end and -1 on an error. `rewind`, when set, goes back to the start for a second pass (false when
// it cannot); sources without it (pipes, FIFOs, devices) are read once.
struct ByteSource {
    std::function<long(char* buffer, std::size_t size)> read;
    std::function<bool()> rewind;
};

// Longest line the format allows, line feed and the carriage return before it not counted.
inline constexpr long maxLineCharacters = 1048575;

// One line in the buffer: [begin, end) without its line feed (and a carriage return just before
// it); textEnd stops at the first NUL. `*textEnd` may be overwritten until the next line is taken.
struct Line {
    char* begin;
    char* end;
    char* textEnd;
    bool last;  // the read that reached the end of the source: no line feed after it
};

enum class LineRead { line, tooLong, failed };

// The lines of a source through one buffer of at most `capacity` bytes: room for the longest line,
// its carriage return, one byte to see past it and one read, so no more of the text than that is
// ever held. It starts at two reads and takes its full size only for a line that needs it. A line
// is refused as soon as it is known to be longer than the limit.
struct LineBuffer {
    static constexpr std::size_t readBytes = std::size_t{1} << 16;
    static constexpr std::size_t capacity = static_cast<std::size_t>(maxLineCharacters) + 2 + readBytes + 1;

    ByteSource* source = nullptr;
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;  // of bytes; the last byte is slack, so that the end of the data stays writable
    std::size_t start = 0, scan = 0, end = 0;  // current line from start; no line feed in [start, scan)
    bool atEnd = false;
    std::uint64_t consumed = 0;  // bytes taken from the source
};

LineBuffer openLineBuffer(ByteSource& source);

// Back to the source's first byte, for a second pass; false when the source cannot go back.
bool rewindLineBuffer(LineBuffer& lines);

// The next line. After a line with `last` set there is none.
LineRead nextLine(LineBuffer& lines, Line& line);

}  // namespace quadseek
