// The numeric table reader over arbitrary bytes: any text reads or is refused, within its arrays, and
// the streaming reader gives the whole-text reader's table whatever sizes its reads come in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/numeric_table.h"
#include "reference/numeric_table_reference.h"

using namespace quadseek;

namespace {

// The text in pieces whose sizes come from the text's own bytes, read once or twice.
NumericTable readInPieces(const std::uint8_t* data, std::size_t size, char delimiter, bool twice) {
    std::size_t at = 0, step = 0;
    ByteSource source;
    source.read = [&](char* buffer, std::size_t room) -> long {
        const std::size_t piece = size == 0 ? 1 : 1 + data[step++ % size] % 7;
        const std::size_t n = std::min({room, size - at, piece});
        if (n > 0) std::memcpy(buffer, data + at, n);
        at += n;
        return static_cast<long>(n);
    };
    if (twice)
        source.rewind = [&] {
            at = 0;
            return true;
        };
    return readNumericTable(source, delimiter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (char delimiter : {' ', '\t'}) {
        std::vector<char> text(data, data + size);
        const reference::NumericTable expected = reference::parseNumericTable(text, delimiter);
        for (bool twice : {false, true}) {
            const NumericTable table = readInPieces(data, size, delimiter, twice);
            if (static_cast<int>(table.status) != static_cast<int>(expected.status)) std::abort();
            if (table.status != ReadStatus::ok) continue;
            if (table.rows < 0 || table.columns < 0 ||
                table.values.size() != static_cast<std::size_t>(table.rows) * static_cast<std::size_t>(table.columns))
                std::abort();
            if (table.rows != expected.rows || table.columns != expected.columns ||
                table.values.size() != expected.values.size() ||
                (!table.values.empty() &&
                 std::memcmp(table.values.data(), expected.values.data(), table.values.size() * sizeof(double)) != 0))
                std::abort();
            for (int r : table.fieldlessRows)
                if (r < 0 || r >= table.rows) std::abort();
        }
    }
    return 0;
}
