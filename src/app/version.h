#pragma once

namespace quadseek {

// "1.0.0": the version CMake's project() sets; --version and the module's __version__ print it.
const char* quadseekVersion();

}  // namespace quadseek
