#include "app/choice_names.h"

#include <cctype>

#include "app/number_text.h"

namespace quadseek {

namespace {

// Lower case: a text matches whatever its case. The aliases are the usage text's spellings (ARCS's
// A-ESS, I-ESS, Chi^2, Weighted-Chi^2) where they differ from the names.
constexpr ChoiceName algorithmTable[] = {{"ess", 0},  {"arcs", 1},        {"exhaustive", 2}, {"iess", 3},
                                         {"cess", 4}, {"a-ess", 1, true}, {"i-ess", 3, true}};
constexpr ChoiceName kernelTable[] = {
    {"chi2", 1}, {"weighted-chi2", 2}, {"chi^2", 1, true}, {"weighted-chi^2", 2, true}};

bool sameIgnoringCase(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// What decimalTextToInt reads digits from: optional blanks and sign, then a digit.
bool startsAsNumber(const char* text) {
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
    for (const ChoiceName& n : names)
        if (!n.alias) list += (list.empty() ? "" : ", ") + std::string(n.name);
    return list;
}

bool numberNamed(std::span<const ChoiceName> names, std::string_view name, int& number) {
    for (const ChoiceName& n : names) {
        if (!sameIgnoringCase(name, n.name)) continue;
        number = n.number;
        return true;
    }
    return false;
}

int choiceNumber(char letter, const char* text, std::span<const ChoiceName> names, std::string& warning) {
    warning.clear();
    int number = 0;
    if (text && numberNamed(names, text, number)) return number;
    number = decimalTextToInt(text);
    if (text && !startsAsNumber(text))
        warning = std::string("quadseek: warning: -") + letter + " " + text + " is neither a number nor a name (" +
                  nameList(names) + "); it reads as " + std::to_string(number) + "\n";
    return number;
}

}  // namespace quadseek
