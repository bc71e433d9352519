/*
 * Allows each bin a record, a member place and a withoutSmallest entry.
 */
#include "layouts/mixed_grids.h"

namespace quadseek {

std::uint64_t mixedGridRecordBytes(std::size_t contributing) {
    return contributing * (sizeof(MixedBin) + 2 * sizeof(int));
}

}  // namespace quadseek
