#pragma once
// The counter of the point masks (box_set_bound.h), and how their bound is counted (layout_entries.h).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "layouts/box_set_bound.h"
#include "layouts/point_masks.h"

namespace quadseek {

namespace maskcount {

inline int bitCount(Mask128 m) { return std::popcount(m[0]) + std::popcount(m[1]); }
template <class M>
inline int bitCount(M m) {
    return std::popcount(m);
}

template <class M>
inline M loadMask(const unsigned char* p) {
    M m;
    std::memcpy(&m, p, sizeof(M));
    return m;
}

// The rows of a box's four corner coordinates, in the order of BoxCorner, and in the high rows.
struct MaskBox {
    const unsigned char* row[4];
    const unsigned char* high[4];
};

template <class Word>
MaskBox maskBox(const PointMasks<Word>& masks, int xStart, int yStart, int xEnd, int yEnd) {
    const std::size_t rows[4] = {static_cast<std::size_t>(masks.rowX[static_cast<std::size_t>(xStart)]),
                                 static_cast<std::size_t>(masks.rowX[static_cast<std::size_t>(xEnd) + 1]),
                                 static_cast<std::size_t>(masks.rowY[static_cast<std::size_t>(yStart)]),
                                 static_cast<std::size_t>(masks.rowY[static_cast<std::size_t>(yEnd) + 1])};
    MaskBox box{};
    for (int i = 0; i < 4; ++i) {
        box.row[i] = (i < 2 ? masks.x : masks.y).data() + rows[i] * masks.rowBytes;
        box.high[i] = (i < 2 ? masks.highX : masks.highY).data() + rows[i] * masks.highRowBytes;
    }
    return box;
}

}  // namespace maskcount

// A count is the size of the set of points at or above the box's first coordinate and below one
// past its last, on both axes. M is one bin's mask; a Mask128 takes its second word from the high rows.
template <class Word, class M>
struct MaskCounter {
    using Value = M;
    using Box = maskcount::MaskBox;
    const PointMasks<Word>& layout;

    Box box(int xStart, int yStart, int xEnd, int yEnd) const {
        return maskcount::maskBox(layout, xStart, yStart, xEnd, yEnd);
    }
    template <BoxCorner corner>
    static Value at(const Box& r, int k, const MaskBin& g) {
        constexpr int c = static_cast<int>(corner);
        if constexpr (std::is_same_v<M, Mask128>)
            return Mask128{maskcount::loadMask<std::uint64_t>(r.row[c] + static_cast<std::size_t>(k) * 8),
                           maskcount::loadMask<std::uint64_t>(r.high[c] + g.high * 8)};
        else return maskcount::loadMask<M>(r.row[c] + static_cast<std::size_t>(k) * sizeof(M));
    }
    [[gnu::always_inline]] int count(const MaskBin&, M xa, M xb, M ya, M yb) const {
        return maskcount::bitCount(static_cast<M>((xb & ~xa) & (yb & ~ya)));
    }
    template <class F>
    [[gnu::always_inline]] void forBin(const MaskBin&, const F& f) const {
        f(*this);
    }
};

// With Mask128 a bin's counter is chosen per bin: one word or two.
struct MixedMaskCounter {
    using Box = maskcount::MaskBox;
    const PointMasks<Mask128>& layout;

    Box box(int xStart, int yStart, int xEnd, int yEnd) const {
        return maskcount::maskBox(layout, xStart, yStart, xEnd, yEnd);
    }
    template <class F>
    [[gnu::always_inline]] void forBin(const MaskBin& g, const F& f) const {
        if (g.words == 2) f(MaskCounter<Mask128, Mask128>{layout});
        else f(MaskCounter<Mask128, std::uint64_t>{layout});
    }
};

template <class Word>
using MaskCounterOf = std::conditional_t<std::is_same_v<Word, Mask128>, MixedMaskCounter, MaskCounter<Word, Word>>;

// f(counter, instructions): the loop compiled for the processor's bit-count instruction where it has one.
template <class Word, class Rule, class F>
void countWith(const PointMasks<Word>& masks, const Rule&, const F& f) {
#if defined(__x86_64__) || defined(__i386__)
    if (masks.popcount) return f(MaskCounterOf<Word>{masks}, InstructionsTag<Instructions::popcount>{});
#endif
    f(MaskCounterOf<Word>{masks}, InstructionsTag<Instructions::plain>{});
}

}  // namespace quadseek
