#pragma once

#include <algorithm>

#include "search/smawk.h"

// Scratch of smawkRowMaximaBatched for up to n rows.
struct SmawkBatchScratch {
    double* topScore;  // n: entry(rows[i], reduced[i]) of the reduce stack
    double* columnAt;  // n + 1: entry(rows[i], column) of the column being reduced
    int* pairRow;      // 2n + 2: the even rows' scan entries
    int* pairColumn;   // 2n + 2
    double* pairValue; // 2n + 2
};

// The same row maxima, comparisons and ties as smawkRowMaxima, but entries are computed up to four at a
// time by entries(rows, columns, count, out), so independent in-order sums overlap. Entries are pure
// functions, so an entry is computed once per use site (a reduce-stack top is remembered) and some
// entries a pop could need are computed ahead.
template <class Entries>
void smawkRowMaximaBatched(int* rows, int nRows, int* cols, int nCols, Entries& entries, int* bestEnd,
                           double* bestScore, const SmawkBatchScratch& s) {
    if (nRows <= 0) return;
    int* reduced = cols + nCols;
    int k = 0;
    for (int j = 0; j < nCols; ++j) {
        const int column = cols[j];
        // Positions k-1 and k: the top and the push slot; further pops compute more.
        int lo = std::max(k - 1, 0);
        const int hi = std::min(k, nRows - 1);
        int r[4], c[4] = {column, column, column, column};
        for (int i = lo; i <= hi; ++i) r[i - lo] = rows[i];
        if (lo <= hi) entries(r, c, hi - lo + 1, s.columnAt + lo);
        while (k > 0) {
            if (k - 1 < lo) {
                const int from = std::max(lo - 2, 0);
                for (int i = from; i < lo; ++i) r[i - from] = rows[i];
                entries(r, c, lo - from, s.columnAt + from);
                lo = from;
            }
            if (!(s.topScore[k - 1] <= s.columnAt[k - 1])) break;  // b < a, or unordered
            --k;
        }
        if (k != nRows) {
            reduced[k] = column;
            s.topScore[k] = s.columnAt[k];
            ++k;
        }
    }
    if (k == 0) return;

    if (nRows > 1) {
        int* oddRows = rows + nRows;
        const int m = nRows / 2;
        for (int t = 0; t < m; ++t) oddRows[t] = rows[2 * t + 1];
        smawkRowMaximaBatched(oddRows, m, reduced, k, entries, bestEnd, bestScore, s);
    }

    // Even rows: scan between the ends found for their odd neighbours. The ranges depend only on
    // the odd rows, so every entry is listed first and computed in fours.
    int pairs = 0, p = 0;
    for (int i = 0; i < nRows; i += 2) {
        const int q = evenRowScanEnd(rows, nRows, reduced, k, bestEnd, i, p);
        for (int x = p; x <= q; ++x) {
            s.pairRow[pairs] = rows[i];
            s.pairColumn[pairs++] = reduced[x];
        }
        p = q;
    }
    for (int t = 0; t < pairs; t += 4)
        entries(s.pairRow + t, s.pairColumn + t, std::min(4, pairs - t), s.pairValue + t);
    int t = 0;
    p = 0;
    for (int i = 0; i < nRows; i += 2) {
        const int row = rows[i];
        const int q = evenRowScanEnd(rows, nRows, reduced, k, bestEnd, i, p);
        double best = s.pairValue[t++];
        int column = reduced[p];
        for (int x = p + 1; x <= q; ++x) {
            const double d = s.pairValue[t++];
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
