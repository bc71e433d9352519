#include "cli/usage.h"

#include <ostream>
#include <string>

#include "search/algorithms.h"

void printUsage(std::ostream& out) {
    std::string algorithmsLine = "-a : Algorithm to run.";
    const char* separator = " ";
    for (const AlgorithmInfo& info : algorithms()) {
        algorithmsLine += separator + std::to_string(algorithmNumber(info.algorithm)) + "=" + info.usageLabel;
        separator = ", ";
    }
    out << "Usage: Quadseek -a <alg#> -k <kernel#> -c <clstFile> \n\t\t                          -f <featrSelFile> -h <classHist>\n\n"
        << "where:\n"
        << algorithmsLine << "\n"
        << "-k : Histogram distance kernel fn to use. 1=Chi^2, 2=Weighted-Chi^2\n"
        << "-c : Cluster file to read\n"
        << "-f : List of histogram features to use (column list; indexes cluster file)\n"
        << "-h : Histogram of the target object class to detect and localise\n\t\t          (column list; num entries = num features)";
    out.flush();
}
