// The numeric table reader over arbitrary bytes: any text reads or is refused, within its arrays.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/numeric_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    for (char delimiter : {' ', '\t'}) {
        std::vector<char> copy = text;
        const NumericTable table = parseNumericTable(copy, delimiter);
        if (table.status != ReadStatus::ok) continue;
        if (table.rows < 0 || table.columns < 0 ||
            table.values.size() != static_cast<std::size_t>(table.rows) * static_cast<std::size_t>(table.columns))
            std::abort();
    }
    return 0;
}
