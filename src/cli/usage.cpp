/*
 * Writes the usage text to the stream it is given. The algorithm and kernel lines are put together
 * from the tables that algorithms() and kernels() return, so a new entry there appears without a
 * change here; the limits and defaults of the other switches are plain text and have to be kept in
 * step by hand.
 */
#include "cli/usage.h"

#include <ostream>
#include <string>

#include "scoring/kernels.h"
#include "search/algorithms.h"

namespace quadseek {

void printUsage(std::ostream& out) {
    std::string algorithmsLine = "-a : Algorithm to run.";
    // A blank goes before the first entry and a comma before each later one, giving "-a :
    // Algorithm to run. number=label, number=label".
    const char* separator = " ";
    for (const AlgorithmInfo& info : algorithms()) {
        algorithmsLine += separator + std::to_string(algorithmNumber(info.algorithm)) + "=" + info.usageLabel;
        separator = ", ";
    }
    std::string kernelsLine = "-k : Histogram distance kernel fn to use.";
    // Set back to a blank, or the kernel list would open with a comma.
    separator = " ";
    for (const KernelInfo& info : kernels()) {
        kernelsLine += separator + std::to_string(info.number) + "=" + info.label;
        separator = ", ";
    }
    out << "Usage: Quadseek -a <alg#> -k <kernel#> -c <clstFile> \n\t\t                          -f <featrSelFile> -h <classHist>\n\n"
        << "where:\n"
        << algorithmsLine << "\n"
        << kernelsLine << "\n"
        << "-c : Cluster file to read\n"
        << "-f : List of histogram features to use (column list; indexes cluster file)\n"
        << "-h : Histogram of the target object class to detect and localise\n\t\t          (column list; num entries = num features)"
        << "\n-n : Boxes to report (1 to 100000, default 1): each the best box of the points the earlier ones leave"
        << "\n-t : Report only boxes scoring at least this (0 is a perfect match, an empty box scores minus the\n\t\t          sum of the targets); with -t, ESS and I-ESS stop early where no box can reach it"
        << "\n-o : With -n, later boxes overlap no earlier one by more than this IoU (0 up to 1, 1 excluded)"
        << "\n-j : Threads one search may use (0 to 1024, default 1; 0: every core it may run on); the lines\n\t\t          are the same with any number";
    out.flush();
}

}  // namespace quadseek
