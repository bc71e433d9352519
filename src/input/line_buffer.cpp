/*
 * Cuts the bytes of a source into lines inside one reused buffer, handing out pointers into it
 * instead of copies. Each call to nextLine first looks for a line feed among the bytes already
 * held and reads more only when there is none. The offsets start, scan and end carry the state
 * between calls, so a line is valid only until the next call, which may move, overwrite or free
 * its bytes.
 */
#include "input/line_buffer.h"

#include <cstring>

namespace quadseek {

namespace {

constexpr std::size_t limit = static_cast<std::size_t>(maxLineCharacters);

void finishLine(Line& line) {
    const void* nul = std::memchr(line.begin, '\0', static_cast<std::size_t>(line.end - line.begin));
    line.textEnd = nul ? static_cast<char*>(const_cast<void*>(nul)) : line.end;
}

}  // namespace

LineBuffer openLineBuffer(ByteSource& source) {
    LineBuffer lines;
    // Only the address is kept, so the source must outlive the buffer.
    lines.source = &source;
    lines.size = 2 * LineBuffer::readBytes;
    lines.bytes.reset(new char[lines.size]);
    return lines;
}

bool rewindLineBuffer(LineBuffer& lines) {
    if (!lines.source->rewind || !lines.source->rewind()) return false;
    // With all three offsets at 0 no byte counts as held, so the storage needs no clearing.
    lines.start = lines.scan = lines.end = 0;
    lines.atEnd = false;
    lines.consumed = 0;
    return true;
}

LineRead nextLine(LineBuffer& lines, Line& line) {
    for (;;) {
        char* const base = lines.bytes.get();
        if (const void* found = std::memchr(base + lines.scan, '\n', lines.end - lines.scan)) {
            char* lf = static_cast<char*>(const_cast<void*>(found));
            line.begin = base + lines.start;
            // The first test keeps an empty line from looking at the byte before it, which belongs
            // to the previous line or lies outside the buffer.
            line.end = lf > line.begin && lf[-1] == '\r' ? lf - 1 : lf;
            line.last = false;
            lines.start = lines.scan = static_cast<std::size_t>(lf - base) + 1;
            if (static_cast<std::size_t>(line.end - line.begin) > limit) return LineRead::tooLong;
            finishLine(line);
            return LineRead::line;
        }
        // Bytes already searched are not searched again when more arrive.
        lines.scan = lines.end;
        const std::size_t pending = lines.end - lines.start;
        // limit + 1 bytes fit only when the last is a carriage return and a line feed follows.
        if (pending > limit + 1 || (pending == limit + 1 && base[lines.end - 1] != '\r')) return LineRead::tooLong;
        if (lines.atEnd) {
            if (pending > limit) return LineRead::tooLong;  // no line feed: a final carriage return counts
            line.begin = base + lines.start;
            line.end = base + lines.end;  // the slack byte after the data keeps *end writable
            line.last = true;
            lines.start = lines.end;
            finishLine(line);
            return LineRead::line;
        }
        // Keep the unfinished line and make room for a whole read behind it: at full size there is.
        if (lines.start > 0 && lines.size - 1 - lines.end < LineBuffer::readBytes) {
            std::memmove(base, base + lines.start, pending);
            lines.scan -= lines.start;
            lines.end = pending;
            lines.start = 0;
        }
        if (lines.size - 1 - lines.end < LineBuffer::readBytes && lines.size < LineBuffer::capacity) {
            std::unique_ptr<char[]> larger(new char[LineBuffer::capacity]);
            std::memcpy(larger.get(), base, lines.end);
            lines.bytes = std::move(larger);
            lines.size = LineBuffer::capacity;
            // Goes round again because base still points into the freed storage.
            continue;
        }
        const long got = lines.source->read(lines.bytes.get() + lines.end, lines.size - 1 - lines.end);
        if (got < 0) return LineRead::failed;
        // The next round hands out what is pending as the last line, which is empty when the
        // source ended in a line feed.
        if (got == 0) lines.atEnd = true;
        lines.end += static_cast<std::size_t>(got);
        lines.consumed += static_cast<std::uint64_t>(got);
    }
}

}  // namespace quadseek
