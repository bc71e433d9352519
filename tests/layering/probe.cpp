// Compiled against one layer's include paths: PROBE_HEADER must be found there or not, as the test says.
#include PROBE_HEADER
