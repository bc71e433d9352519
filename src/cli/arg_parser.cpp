#include "cli/arg_parser.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

bool inSet(const char* set, char c) {
    // The terminator is no letter.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

[[noreturn]] void missingValue(char letter) {
    std::string message = "ArgParser: Switch   is missing its value";
    message[18] = letter;
    throw std::invalid_argument(message);
}

}  // namespace

ArgParser::ArgParser(int argc, const char* const* argv, const char* valueLetters, const char* flagLetters) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            operands_.push_back(arg);
            continue;
        }
        if (arg[1] == '\0') continue;  // a lone dash is neither operand nor switch
        for (const char* p = arg + 1; *p != '\0'; ++p) {
            char letter = *p;
            if (!inSet(valueLetters, letter)) {
                switches_.push_back({letter, nullptr});
                continue;
            }
            if (p[1] != '\0' || i + 1 >= argc) missingValue(letter);
            const char* next = argv[i + 1];
            if (next[0] == '-' && (inSet(valueLetters, next[1]) || inSet(flagLetters, next[1])))
                missingValue(letter);
            switches_.push_back({letter, next});
            ++i;
            break;
        }
    }
}

bool ArgParser::isSet(char letter) const {
    for (const SwitchEntry& e : switches_)
        if (e.letter == letter) return true;
    return false;
}

const char* ArgParser::valueOf(char letter) const {
    for (const SwitchEntry& e : switches_)
        if (e.letter == letter) return e.value;
    return nullptr;
}
