#pragma once

// Minus a chi-squared distance over n elements; a holds counts, b targets.

namespace quadseek {

using KernelFn = double (*)(const double* a, const double* b, int n);

double chiSquaredSimilarity(const double* a, const double* b, int n);
double weightedChiSquaredSimilarity(const double* a, const double* b, int n);

}  // namespace quadseek
