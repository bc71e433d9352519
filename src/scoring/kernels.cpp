#include "scoring/kernels.h"

namespace quadseek {

double chiSquaredSimilarity(const double* a, const double* b, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double d = a[i] - b[i];
        sum += d * d / (a[i] + b[i] + 1e-10);
    }
    return -sum;
}

double weightedChiSquaredSimilarity(const double* a, const double* b, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        double d = a[i] - b[i];
        sum += d * d / ((a[i] + b[i] + 1e-10) * b[i]);
    }
    return -sum;
}

}  // namespace quadseek
