#pragma once
// Interrupts and timeouts of the module's searches: a StopRequest per call, whose poll sees a Ctrl-C
// in whatever thread the search runs, and the Python exception it ends in.

#include <pybind11/pybind11.h>

#include <thread>

#include "support/stop_request.h"

using namespace quadseek;

namespace py = pybind11;

struct SearchStop {
    StopRequest request;
    double timeout = -1;  // seconds; below 0: none
    std::thread::id owner;
    bool mainThread = false;       // the thread Python runs its signal handlers in
    bool watchInterrupts = false;  // SIGINT raises KeyboardInterrupt: stop on one in any thread
    unsigned interruptsAtStart = 0;
};

// Made with the GIL held, in the thread that searches. timeout: seconds, or below 0 for none.
void prepareStop(SearchStop& stop, double timeout);

// The exception a stopped search ends in, with the GIL held: TimeoutError after its timeout,
// otherwise what a signal handler raised, or KeyboardInterrupt. boxes: the lines found before.
[[noreturn]] void raiseStopped(const SearchStop& stop, py::list boxes);
