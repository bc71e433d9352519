#pragma once

#include <cstddef>

namespace quadseek {

// Advice that a large table read at scattered places be backed by huge pages, sparing most address
// translations. Only advice: where the system ignores it, the same cells are read.
void adviseHugePages(void* data, std::size_t bytes);

}  // namespace quadseek
