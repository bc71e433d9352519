#include "cli/usage.h"

#include <ostream>

void printUsage(std::ostream& out) {
    out << "Usage: Quadseek -a <alg#> -k <kernel#> -c <clstFile> \n\t\t                          -f <featrSelFile> -h <classHist>\n\n"
        << "where:\n"
        << "-a : Algorithm to run. 0=ESS, 1=ARCS (A-ESS), 2=Exhaustive, 3=I-ESS\n"
        << "-k : Histogram distance kernel fn to use. 1=Chi^2, 2=Weighted-Chi^2\n"
        << "-c : Cluster file to read\n"
        << "-f : List of histogram features to use (column list; indexes cluster file)\n"
        << "-h : Histogram of the target object class to detect and localise\n\t\t          (column list; num entries = num features)";
    out.flush();
}
