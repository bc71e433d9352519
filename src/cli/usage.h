/*
 * Declares the printer of the usage text for any stream.
 */
#pragma once

#include <iosfwd>

namespace quadseek {

void printUsage(std::ostream& out);

}  // namespace quadseek
