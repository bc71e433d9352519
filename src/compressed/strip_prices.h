#pragma once
// A second strip bound for CESS (docs/design.md, "CESS strip bound"), coupling the bins through the
// points that lie together in a strip: the strip bound of compressed_grid.h lets each strip take
// its best run of lines alone, from the smallest box's counts, so four strips that each fill a
// bin to its target count it four times.

#include <cstddef>
#include <cstdint>

#include "compressed/compressed_grid.h"
#include "scoring/box_set.h"

namespace quadseek {

// Prices: for any price g_b per bin, every box of the set scores at most
//   S's score + sum_b [max over c in [0, out_b] of (f_b(s_b + c) - g_b c) - f_b(s_b)]
//             + the largest sum of g over the points of a box outside S,
// where s_b is bin b's count in S, out_b its points outside S in the largest box and f_b its terms
// (a box adds d_b in [0, out_b] points of bin b: f_b(s_b + d_b) <= that max + g_b d_b). The last sum
// splits over the strips: each strip's best run of lines, a corner point counted with its column
// when its price is above 0. With f_b concave, the max is at c0 and c0 + 1 for the slope g_b of
// the segment [c0, c0 + 1]. The prices come from `rounds` Frank-Wolfe steps on the counts the strips
// can give (each round's best runs are the step's vertex); each round gives a bound, the least is
// kept (with no round: stripBound's bound). At most perBin; at least the score of each box of the set.
double pricedStripBound(const StripPoints& strips, StripTerms& terms, const BoxSet& set, double perBin, int rounds);

// The same in steps, so that the bins' bound can be made from S's counts alone (CompressedRule's
// recording over the single box S, with each bin's points outside S from the gather: half the
// counts of the set's bound): gatherStrips takes the set's strips' points into terms' scratch,
// markOutside(on) writes each touched bin's points outside S into terms.outsideOf (off: back to 0),
// and the last step bounds from what the gather took.
struct StripGather {
    std::uint32_t touched = 0, points = 0, lines = 0;  // the touched bins, the strips' points and lines
    int strips = 0;
    std::uint32_t stripEnd[4] = {0, 0, 0, 0};  // each strip's end in terms.lineEnd
    bool direct = false;  // every bin touched, by its own place; those without points have outside 0
};
// With at most this many contributing bins, the gather places each bin at its own index.
inline constexpr std::uint32_t directBinsMost = 512;
StripGather gatherStrips(const StripPoints& strips, StripTerms& terms, const BoxSet& set);
// The same, each bin at its own place (`direct`) or at its place in the order met (tests compare).
StripGather gatherStrips(const StripPoints& strips, StripTerms& terms, const BoxSet& set, bool direct);
void markOutside(StripTerms& terms, const StripGather& gather, bool on);
// With `floor` (a score some box of the search reaches, or less), it is raised to S's score less a
// margin, and the rounds end once the bound lies below it: such a set never reaches the top, so
// the search's pops are the same.
double pricedStripBound(StripTerms& terms, const StripGather& gather, double perBin, int rounds, double* floor);

// The rounds CESS takes: 2 or 3 cut the splits far less, 6 or 8 little more (docs/performance.md).
inline constexpr int stripRounds = 4;
// Round r moves the mean counts 2 / (r + stripStepDelay + 2) of the way to its vertex: the first
// vertex alone prices worse than the first half-way counts (0 delay: 2.2x the splits on lattice).
inline constexpr double stripStepDelay = 4.0;

// Which sets CESS tries the strip bounds on (docs/design.md, "CESS strip bound"), measured on the
// families of bench/cess_families.py: after `after` splits (short searches never pay for the
// strip points' build), a set whose bound lies below farBelow (far below 0: the bins' bound is
// loose) with at most `most` points of its largest box outside its smallest, or above nearAbove
// (the best box matches closely; the strips' coupling pays) with at most nearMost such points.
// Beyond those counts a try costs more than the splits it saves.
struct StripGate {
    std::int64_t after = 0;
    double farBelow = 0.0, nearAbove = 0.0;
    std::uint64_t most = 0, nearMost = 0;
};
// The rule for `points` points, `bins` contributing bins, the empty box's score and the sum of the
// bins' whole targets at or above theirs: after max(1024, 4 points / bins) splits, below half
// the empty box's score or above a tenth of it, at most 32 points a bin outside (and, above a
// tenth, at most three quarters of the targets' sum: the larger tries there mostly leave their
// set above the best score).
StripGate stripGate(std::size_t points, std::size_t bins, double emptyScore, std::uint64_t targetSum);
// Every set after `after` splits, whatever its bound (tests).
StripGate everySetAfter(std::int64_t after, std::size_t bins);
// The most points outside its smallest box with which a set of `bound` is tried after `splits`,
// -1 for none.
std::int64_t stripPointsAllowed(const StripGate& gate, std::int64_t splits, double bound);

}  // namespace quadseek
