#pragma once

#include <optional>
#include <string>
#include <variant>

namespace quadseek {

// Why a case is not searched, or a series ends before its boxes are all found: the message the
// command line prints on standard output (the module's ValueError, its final line feed left out)
// and the lines the command line adds on standard error.
struct Refusal {
    std::string message;
    std::string note;  // "quadseek: ...\n" lines for standard error; empty when there is none
};

// A check's outcome: nothing, or the refusal.
using Refused = std::optional<Refusal>;

// A value as its caller read it: the number, or the refusal its form got (the command line's text,
// a Python value), given when the checks come to it.
template <class T>
using ReadValue = std::variant<T, Refusal>;

}  // namespace quadseek
