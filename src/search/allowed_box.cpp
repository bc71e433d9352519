#include "search/allowed_box.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "scoring/box_set.h"

namespace quadseek {

namespace {

// Cover counts over the rows, in runs between the blocking boxes' edges: add one to a range of runs,
// and the first run that nothing covers.
class RowCover {
public:
    explicit RowCover(std::size_t runs) : size_(runs), min_(4 * runs, 0), add_(4 * runs, 0) {}
    void add(std::size_t lo, std::size_t hi, int delta) { add(1, 0, size_, lo, hi, delta); }  // runs [lo, hi)
    // The first run covered by nothing, or the number of runs when there is none.
    std::size_t firstUncovered() const { return min_[1] > 0 ? size_ : first(1, 0, size_, 0); }

private:
    void add(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::size_t to, int delta) {
        if (to <= lo || hi <= from) return;
        if (from <= lo && hi <= to) {
            min_[node] += delta;
            add_[node] += delta;
            return;
        }
        const std::size_t mid = (lo + hi) / 2;
        add(2 * node, lo, mid, from, to, delta);
        add(2 * node + 1, mid, hi, from, to, delta);
        min_[node] = add_[node] + std::min(min_[2 * node], min_[2 * node + 1]);
    }
    std::size_t first(std::size_t node, std::size_t lo, std::size_t hi, int above) const {
        if (hi - lo == 1) return lo;
        const std::size_t mid = (lo + hi) / 2;
        above += add_[node];
        return min_[2 * node] + above == 0 ? first(2 * node, lo, mid, above) : first(2 * node + 1, mid, hi, above);
    }
    std::size_t size_;
    std::vector<int> min_, add_;  // per node: least count below it (its own additions included)
};

// A pixel overlaps an earlier box E too much when it lies inside it and 1 / |E| exceeds F. An
// allowed pixel, if any, is found at x = 0 or one past an earlier box's last x: from any allowed
// pixel, moving left while the pixel stays allowed ends at such a column. A sweep over those columns
// keeps the rows that the blocking boxes cover there, O(k log k) for k earlier boxes.
std::optional<ImageBox> allowedPixel(const OverlapLimit& limit, int width, int height) {
    std::vector<ImageBox> blocking;
    for (const ImageBox& e : limit.earlier)
        if (overlapsTooMuch(limit.fraction, 1, areaOf(e))) blocking.push_back(e);
    std::vector<int> columns{0}, rows{0, height};
    for (const ImageBox& e : blocking) {
        if (e.x2 + 1 < width) columns.push_back(e.x2 + 1);
        rows.push_back(e.y1);
        rows.push_back(std::min(e.y2 + 1, height));
    }
    for (std::vector<int>* v : {&columns, &rows}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    auto runOf = [&](int y) {
        return static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), y) - rows.begin());
    };
    std::vector<ImageBox> byStart = blocking, byEnd = blocking;
    std::sort(byStart.begin(), byStart.end(), [](const ImageBox& a, const ImageBox& b) { return a.x1 < b.x1; });
    std::sort(byEnd.begin(), byEnd.end(), [](const ImageBox& a, const ImageBox& b) { return a.x2 < b.x2; });
    RowCover cover(rows.size() - 1);
    std::size_t started = 0, ended = 0;
    for (int x : columns) {
        for (; started < byStart.size() && byStart[started].x1 <= x; ++started)
            cover.add(runOf(byStart[started].y1), runOf(std::min(byStart[started].y2 + 1, height)), 1);
        for (; ended < byEnd.size() && byEnd[ended].x2 < x; ++ended)
            cover.add(runOf(byEnd[ended].y1), runOf(std::min(byEnd[ended].y2 + 1, height)), -1);
        if (const std::size_t run = cover.firstUncovered(); run < rows.size() - 1) {
            const int y = rows[run];
            return ImageBox{x, y, x, y};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageBox> someAllowedBox(const OverlapLimit& limit, int width, int height) {
    if (width < 1 || height < 1) return std::nullopt;
    if (std::optional<ImageBox> pixel = allowedPixel(limit, width, height)) return pixel;
    if (limit.fraction.numerator == 0) return std::nullopt;
    // Every set dropped holds no allowed box, and every set kept is split until single boxes, so the
    // search finds one whenever there is one. Its largest box is tried first: often it is allowed.
    // Where the sets that cannot be dropped are too many (earlier boxes that tile a large image), it
    // gives up after a budget of set tests times earlier boxes.
    std::vector<BoxSet> stack{
        {0.0, packSpan(0, width - 1), packSpan(0, width - 1), packSpan(0, height - 1), packSpan(0, height - 1)}};
    for (std::uint64_t sets = 0, most = allowedBoxBudget / (limit.earlier.size() + 1); !stack.empty(); ++sets) {
        if (sets == most) return std::nullopt;
        const BoxSet set = stack.back();
        stack.pop_back();
        if (holdsNoBox(set) || allDisallowed(limit, set)) continue;
        const ImageBox largest{spanLo(set.x1), spanLo(set.y1), spanHi(set.x2), spanHi(set.y2)};
        if (allowed(limit, largest)) return largest;
        if (isSingleBox(set)) continue;
        BoxSet lower, upper;  // the halves of its widest interval, as ESS splits
        essSplit(set, essSplitChoice(set), lower, upper);
        stack.push_back(upper);
        stack.push_back(lower);
    }
    return std::nullopt;
}

}  // namespace quadseek
