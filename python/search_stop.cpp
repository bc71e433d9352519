#include "search_stop.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

using namespace quadseek;

namespace {

// Python's own handler sets a flag that only the main thread reads; ours passes each SIGINT on to
// it and counts it, so that a search in any thread sees the count move. Installed at a search's
// start while SIGINT raises KeyboardInterrupt (Python's default), put back there if Python
// replaced it since.
std::atomic<unsigned> interruptsSeen{0};
struct sigaction pythonsAction {};

void countInterrupt(int signal, siginfo_t* info, void* context) {
    interruptsSeen.fetch_add(1, std::memory_order_relaxed);
    if (pythonsAction.sa_flags & SA_SIGINFO) pythonsAction.sa_sigaction(signal, info, context);
    else if (pythonsAction.sa_handler != SIG_DFL && pythonsAction.sa_handler != SIG_IGN)
        pythonsAction.sa_handler(signal);
}

// With the GIL held, so one thread at a time.
bool watchInterrupts() {
    const py::module_ signal = py::module_::import("signal");
    if (!signal.attr("getsignal")(SIGINT).is(signal.attr("default_int_handler"))) return false;
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == countInterrupt) return true;
    if (!(current.sa_flags & SA_SIGINFO) && (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN))
        return false;
    pythonsAction = current;
    struct sigaction ours = current;
    ours.sa_flags |= SA_SIGINFO;
    ours.sa_sigaction = countInterrupt;
    return sigaction(SIGINT, &ours, nullptr) == 0;
}

// In any thread that checks: a SIGINT since the start ends the search; in the main thread, so does
// any exception a signal handler raises (it stays set for raiseStopped).
bool pollStop(void* context) {
    const SearchStop& stop = *static_cast<const SearchStop*>(context);
    if (stop.watchInterrupts && interruptsSeen.load(std::memory_order_relaxed) != stop.interruptsAtStart) return true;
    if (!stop.mainThread || std::this_thread::get_id() != stop.owner) return false;
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(state);
    return raised;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

[[noreturn]] void raiseWithBoxes(PyObject* type, const std::string& message, py::list boxes) {
    py::object error = py::reinterpret_steal<py::object>(
        message.empty() ? PyObject_CallNoArgs(type) : PyObject_CallFunction(type, "s", message.c_str()));
    if (!error) throw py::error_already_set();
    error.attr("boxes") = boxes;
    PyErr_SetObject(type, error.ptr());
    throw py::error_already_set();
}

}  // namespace

void prepareStop(SearchStop& stop, double timeout) {
    using Clock = StopRequest::Clock;
    stop.timeout = timeout;
    if (timeout >= 0) {
        const double ticks =
            timeout * static_cast<double>(Clock::period::den) / static_cast<double>(Clock::period::num);
        const std::int64_t now = Clock::now().time_since_epoch().count();
        const double left = static_cast<double>(StopRequest::never - now);
        stop.request.deadline = ticks < left ? now + static_cast<std::int64_t>(ticks) : StopRequest::never;
    }
    stop.owner = std::this_thread::get_id();
    stop.mainThread = PyGILState_Check() && py::module_::import("threading")
                                                .attr("current_thread")()
                                                .is(py::module_::import("threading").attr("main_thread")());
    stop.interruptsAtStart = interruptsSeen.load(std::memory_order_relaxed);
    stop.watchInterrupts = watchInterrupts();
    stop.request.poll = pollStop;
    stop.request.context = &stop;
}

void raiseStopped(const SearchStop& stop, py::list boxes) {
    if (stop.request.reason.load() == StopReason::timedOut)
        raiseWithBoxes(PyExc_TimeoutError,
                       "the search took more than its timeout of " + secondsText(stop.timeout) + " seconds", boxes);
    if (PyErr_Occurred() || PyErr_CheckSignals() != 0) throw py::error_already_set();
    raiseWithBoxes(PyExc_KeyboardInterrupt, "", boxes);
}
