#pragma once
// The counter of the prefix grids (box_set_bound.h), for their own bound and for the mixed grids.

#include <cstddef>

#include "layouts/box_set_bound.h"
#include "layouts/prefix_grids.h"
#include "scoring/box_set.h"

namespace quadseek {

// Counts through the rank tables: a bin's corner values are the cell offsets of the box's corners.
template <class RankY, class Cell>
struct GridCounter {
    using Layout = PrefixGrids<RankY, Cell>;
    using RankX = typename Layout::RankX;
    using Value = std::size_t;
    struct Box {
        const RankX *xa, *xb;
        const RankY *ya, *yb;
    };
    const Layout& layout;

    Box box(int xStart, int yStart, int xEnd, int yEnd) const {
        const std::size_t m = layout.bins.size();
        return {layout.rankX.data() + static_cast<std::size_t>(layout.rowX[static_cast<std::size_t>(xStart)]) * m,
                layout.rankX.data() + static_cast<std::size_t>(layout.rowX[static_cast<std::size_t>(xEnd) + 1]) * m,
                layout.rankY.data() + static_cast<std::size_t>(layout.rowY[static_cast<std::size_t>(yStart)]) * m,
                layout.rankY.data() + static_cast<std::size_t>(layout.rowY[static_cast<std::size_t>(yEnd) + 1]) * m};
    }
    // Bin: GridBin, or a record with the same fields (MixedBin).
    template <BoxCorner corner, class Bin>
    static Value at(const Box& r, int k, const Bin& g) {
        if constexpr (corner == BoxCorner::yStart || corner == BoxCorner::yEnd)
            return static_cast<Value>((corner == BoxCorner::yStart ? r.ya : r.yb)[k]);
        const RankX* row = corner == BoxCorner::xStart ? r.xa : r.xb;
        if constexpr (sizeof(RankY) == 1) return static_cast<Value>(row[k]);
        else return static_cast<Value>(row[k]) * static_cast<Value>(g.stride);
    }
    template <class Bin>
    [[gnu::always_inline]] int count(const Bin& g, Value xa, Value xb, Value ya, Value yb) const {
        const Cell* cell = layout.cells.data() + g.gridStart;
        return cell[xb + yb] - cell[xa + yb] - cell[xb + ya] + cell[xa + ya];
    }
    template <class F>
    [[gnu::always_inline]] void forBin(const GridBin&, const F& f) const {
        f(*this);
    }
};

template <class RankY, class Cell, class Rule, class F>
void countWith(const PrefixGrids<RankY, Cell>& grids, const Rule&, const F& f) {
    f(GridCounter<RankY, Cell>{grids}, InstructionsTag<Instructions::plain>{});
}

}  // namespace quadseek
