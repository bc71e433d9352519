#pragma once
// SMAWK row maxima over the (start, end) matrix of a span search, with entries computed up to four
// at a time (docs/design.md, "SMAWK").

#include <algorithm>

namespace quadseek {

// Last position of the reduced columns that even row i scans from p: up to the end found for the odd
// row after it (first match at or after p), or to the end of the list for a last even row.
inline int evenRowScanEnd(const int* rows, int nRows, const int* reduced, int k, const int* bestEnd, int i, int p) {
    if (i == nRows - 1) return k - 1;
    const int target = bestEnd[rows[i + 1]];
    int q = p;
    while (q < k - 1 && reduced[q] != target) ++q;
    return q;
}

// Scratch for up to n rows.
struct SmawkScratch {
    double* topScore;   // n: entry(rows[i], reduced[i]) of the reduce stack
    double* columnAt;   // n + 1: entry(rows[i], column) of the column being reduced
    int* pairRow;       // 2n + 2: the even rows' scan entries
    int* pairColumn;    // 2n + 2
    double* pairValue;  // 2n + 2
};

namespace smawk {

// Reduce: keeps at most nRows of the columns behind cols[nCols - 1]; returns how many. On equal
// entries the earlier column goes. An entry on the stack is remembered, and the entries a pop could
// need are computed ahead, up to four at a time.
template <class Entries>
int reduce(const int* rows, int nRows, int* cols, int nCols, Entries& entries, const SmawkScratch& s) {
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
    return k;
}

// Even rows: each scans the reduced columns between the ends found for its odd neighbours, keeping
// the first greatest entry. The ranges depend only on the odd rows, so every entry is listed first
// and computed in fours.
template <class Entries>
void fillEvenRows(const int* rows, int nRows, const int* reduced, int k, Entries& entries, int* bestEnd,
                  double* bestScore, const SmawkScratch& s) {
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

}  // namespace smawk

// Row maxima of the matrix entries(rows, columns, count, out) gives, up to four entries per call.
// rows/cols hold coordinates; results are indexed by the row coordinate itself. Needs room behind
// rows for nRows/2 + nRows/4 + ... ints and behind cols for nRows + nRows/2 + ... ints.
// Ends on any entries (NaN included): the recursion halves nRows and every loop moves towards a
// fixed bound.
template <class Entries>
void smawkRowMaxima(int* rows, int nRows, int* cols, int nCols, Entries& entries, int* bestEnd, double* bestScore,
                    const SmawkScratch& s) {
    if (nRows <= 0) return;
    const int k = smawk::reduce(rows, nRows, cols, nCols, entries, s);
    if (k == 0) return;
    int* reduced = cols + nCols;
    if (nRows > 1) {
        int* oddRows = rows + nRows;
        const int m = nRows / 2;
        for (int t = 0; t < m; ++t) oddRows[t] = rows[2 * t + 1];
        smawkRowMaxima(oddRows, m, reduced, k, entries, bestEnd, bestScore, s);
    }
    smawk::fillEvenRows(rows, nRows, reduced, k, entries, bestEnd, bestScore, s);
}

}  // namespace quadseek
