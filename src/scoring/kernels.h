#pragma once

// Minus a chi-squared distance over n elements; a holds counts, b targets.

#include <span>

namespace quadseek {

using KernelFn = double (*)(const double* a, const double* b, int n);

double chiSquaredSimilarity(const double* a, const double* b, int n);
double weightedChiSquaredSimilarity(const double* a, const double* b, int n);

// The kernels, numbered as -k gives them: the one list the usage text, the names -k takes, the
// module and the tools read.
struct KernelInfo {
    int number;
    const char* name;   // what -k also takes and lists give: "chi2"
    const char* label;  // as the usage text lists it: "Chi^2"; -k takes it too, in any case
    KernelFn similarity;
};

std::span<const KernelInfo> kernels();

// The kernel numbered `number`, or null.
const KernelInfo* findKernel(int number);

}  // namespace quadseek
