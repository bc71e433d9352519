/*
 * Sorts argv into switches, operands and lone dashes in one pass, then answers lookups from those
 * lists. The constructor records each switch letter in the order given, unknown and repeated ones
 * too, and throws when a value is missing. isSet and valueOf search that list from the front, and
 * noEffectWarning goes through it again to name what was ignored, so it needs the letter sets the
 * parser was built with.
 */
#include "cli/arg_parser.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace quadseek {

namespace {

bool inSet(const char* set, char c) {
    // The terminator is no letter.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

[[noreturn]] void missingValue(char letter) {
    std::string message = "ArgParser: Switch   is missing its value";
    // Index 18 is the middle one of the three blanks after "Switch"; rewording the text before it
    // moves the place.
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
        if (arg[1] == '\0') {  // a lone dash is neither operand nor switch
            ++loneDashes_;
            continue;
        }
        // Letters can share a dash: with n as a value letter and s as a flag, "-sn 5" records s
        // without a value, then n with 5.
        for (const char* p = arg + 1; *p != '\0'; ++p) {
            char letter = *p;
            if (!inSet(valueLetters, letter)) {
                switches_.push_back({letter, nullptr});
                continue;
            }
            // A value is a separate argument, so its letter must end the cluster: "-n5" throws, as
            // does "-n" at the end of argv.
            if (p[1] != '\0' || i + 1 >= argc) missingValue(letter);
            const char* next = argv[i + 1];
            // A known switch in the value's place means the value was forgotten. Other texts with
            // a dash are taken, so "-0.5" can be a value as long as 0 is in neither set.
            if (next[0] == '-' && (inSet(valueLetters, next[1]) || inSet(flagLetters, next[1]))) missingValue(letter);
            switches_.push_back({letter, next});
            // Steps over the value, which would otherwise be read again as an operand or a switch.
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

namespace {

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

}  // namespace

std::string noEffectWarning(const ArgParser& parser, const char* valueLetters, const char* flagLetters) {
    std::string unknownLetters, valueLettersSeen, repeatedLetters;
    for (const SwitchEntry& e : parser.switches()) {
        if (inSet(valueLetters, e.letter)) {
            // The first sighting goes to one string and the second to the other; a third adds
            // nothing, so a letter given three times is named once.
            if (valueLettersSeen.find(e.letter) == std::string::npos) valueLettersSeen += e.letter;
            else if (repeatedLetters.find(e.letter) == std::string::npos) repeatedLetters += e.letter;
        } else if (!inSet(flagLetters, e.letter) && unknownLetters.find(e.letter) == std::string::npos) {
            unknownLetters += e.letter;
        }
    }
    std::vector<std::string> ignored, repeated;
    for (char c : unknownLetters) ignored.push_back(std::string("-") + c);
    for (const char* operand : parser.operands()) ignored.push_back(std::string("the operand ") + operand);
    if (parser.loneDashes() > 0) ignored.push_back(parser.loneDashes() == 1 ? "a lone dash" : "lone dashes");
    for (char c : repeatedLetters) repeated.push_back(std::string("-") + c);
    if (ignored.empty() && repeated.empty()) return {};
    std::string line = "quadseek: warning: ";
    if (!ignored.empty()) line += listed(ignored) + (ignored.size() == 1 ? " has no effect" : " have no effect");
    if (!repeated.empty()) {
        line += ignored.empty() ? "" : "; ";
        line += repeated.size() == 1 ? "a repeated " + repeated[0] + " keeps its first value"
                                     : "repeated " + listed(repeated) + " keep their first values";
    }
    return line + "\n";
}

}  // namespace quadseek
