/*
 * Turns a switch's text into a number, first by looking it up among the names, then by reading it
 * as a decimal. The same table serves the lookup and the list of names in the warning, so an added
 * entry shows up in both.
 */
#include "cli/choice_names.h"

#include <cctype>

#include "cli/number_text.h"

namespace {

constexpr ChoiceName algorithmTable[] = {{"ess", 0}, {"arcs", 1}, {"exhaustive", 2}, {"iess", 3}, {"cess", 4}};
constexpr ChoiceName kernelTable[] = {{"chi2", 1}, {"weighted-chi2", 2}};

// What decimalTextToInt reads digits from: optional blanks and sign, then a digit.
bool startsAsNumber(const char* text) {
    // isspace is undefined for negative values, which a plain char above 0x7f can have.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    if (*p == '+' || *p == '-') ++p;
    return *p >= '0' && *p <= '9';
}

}  // namespace

std::span<const ChoiceName> algorithmNames() { return algorithmTable; }
std::span<const ChoiceName> kernelNames() { return kernelTable; }

std::string nameList(std::span<const ChoiceName> names) {
    std::string list;
    for (const ChoiceName& n : names) list += (list.empty() ? "" : ", ") + std::string(n.name);
    return list;
}

// The match is exact, case included; without one, `number` stays untouched.
bool numberNamed(std::span<const ChoiceName> names, std::string_view name, int& number) {
    for (const ChoiceName& n : names) {
        if (name != n.name) continue;
        number = n.number;
        return true;
    }
    return false;
}

int choiceNumber(char letter, const char* text, std::span<const ChoiceName> names, std::string& warning) {
    warning.clear();
    int number = 0;
    if (text && numberNamed(names, text, number)) return number;
    // Null text also comes here and gets no warning, nor does "3x", since it starts with a digit.
    number = decimalTextToInt(text);
    if (text && !startsAsNumber(text))
        warning = std::string("quadseek: warning: -") + letter + " " + text + " is neither a number nor a name (" +
                  nameList(names) + "); it reads as " + std::to_string(number) + "\n";
    return number;
}
