// The huge-page advice changes no byte of the table it is given, whatever its size and alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "support/huge_pages.h"

using namespace quadseek;

namespace {

TEST(HugePages, AdviceKeepsEveryCell) {
    for (std::size_t cells : {std::size_t{10}, std::size_t{1} << 20, (std::size_t{3} << 20) + 7}) {
        std::vector<std::uint32_t> table(cells);
        std::iota(table.begin(), table.end(), 1u);
        // From the first cell and from an unaligned one inside the table.
        adviseHugePages(table.data(), cells * sizeof(std::uint32_t));
        adviseHugePages(table.data() + 1, (cells - 1) * sizeof(std::uint32_t));
        for (std::size_t i = 0; i < cells; ++i) ASSERT_EQ(table[i], i + 1) << cells;
    }
}

}  // namespace
