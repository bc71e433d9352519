/*
 * Hands out the version text the build defines as QUADSEEK_VERSION.
 */
#include "app/version.h"

namespace quadseek {

#ifndef QUADSEEK_VERSION
#error "QUADSEEK_VERSION comes from project() in CMakeLists.txt"
#endif

const char* quadseekVersion() { return QUADSEEK_VERSION; }

}  // namespace quadseek
