#pragma once
// The plain SMAWK row maxima: one entry(row, column) call per entry, as the design states it.

#include "spans/smawk.h"

using namespace quadseek;

namespace reference {

// SMAWK row maxima over a matrix given by entry(row, column).
// rows/cols hold coordinates; results are indexed by the row coordinate itself.
// Needs room behind rows for nRows/2 + nRows/4 + ... ints and behind cols for nRows + nRows/2 + ... ints.
// Ends on any entries (NaN included): recursion halves nRows and every loop moves towards a fixed bound.
template <class Entry>
void smawkRowMaxima(int* rows, int nRows, int* cols, int nCols, Entry& entry, int* bestEnd, double* bestScore) {
    if (nRows <= 0) return;
    // Reduce: keep at most nRows columns; on equal entries the earlier column goes.
    int* reduced = cols + nCols;
    int k = 0;
    for (int j = 0; j < nCols; ++j) {
        while (k > 0) {
            const int t = rows[k - 1];
            const double a = entry(t, reduced[k - 1]);
            const double b = entry(t, cols[j]);
            if (!(a <= b)) break;  // b < a, or unordered
            --k;
        }
        if (k != nRows) reduced[k++] = cols[j];
    }
    if (k == 0) return;

    if (nRows > 1) {
        int* oddRows = rows + nRows;
        const int m = nRows / 2;
        for (int t = 0; t < m; ++t) oddRows[t] = rows[2 * t + 1];
        smawkRowMaxima(oddRows, m, reduced, k, entry, bestEnd, bestScore);
    }

    // Even rows: scan between the ends found for their odd neighbours.
    int p = 0;
    for (int i = 0; i < nRows; i += 2) {
        const int row = rows[i];
        const int q = evenRowScanEnd(rows, nRows, reduced, k, bestEnd, i, p);
        double best = entry(row, reduced[p]);
        int column = reduced[p];
        for (int x = p + 1; x <= q; ++x) {
            const double d = entry(row, reduced[x]);
            if (d > best) {
                best = d;
                column = reduced[x];
            }
        }
        bestEnd[row] = column;
        bestScore[row] = best;
        p = q;
    }
}

}  // namespace reference
