#pragma once

#include <iosfwd>

void printUsage(std::ostream& out);
