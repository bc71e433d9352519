/*
 * Defines the chi-squared similarities and the table that numbers and names them, which kernels
 * exposes whole and findKernel searches by number.
 */
#include "scoring/kernels.h"

namespace quadseek {

double chiSquaredSimilarity(const double* a, const double* b, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double d = a[i] - b[i];
        // The small constant makes a bin with zero count and zero target add 0 instead of 0/0.
        sum += d * d / (a[i] + b[i] + 1e-10);
    }
    return -sum;
}

double weightedChiSquaredSimilarity(const double* a, const double* b, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double d = a[i] - b[i];
        // Also dividing by the target makes 3 against 1 cost about 1, but 12 against 10 only about
        // 0.018.
        sum += d * d / ((a[i] + b[i] + 1e-10) * b[i]);
    }
    return -sum;
}

namespace {

constexpr KernelInfo kernelTable[] = {
    {1, "chi2", "Chi^2", chiSquaredSimilarity},
    {2, "weighted-chi2", "Weighted-Chi^2", weightedChiSquaredSimilarity},
};

}  // namespace

std::span<const KernelInfo> kernels() { return kernelTable; }

const KernelInfo* findKernel(int number) {
    for (const KernelInfo& info : kernelTable)
        if (info.number == number) return &info;
    return nullptr;
}

}  // namespace quadseek
