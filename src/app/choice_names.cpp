/*
 * Turns the value of -a or -k into its number, first as a name or alias and otherwise as decimal
 * text. Each of the two name tables is built on first use from the algorithm or kernel list and
 * then kept until the program ends, so the spans handed out stay valid. choiceNumber ties the
 * steps together and words the warning for text that is neither.
 */
#include "app/choice_names.h"

#include <cctype>

#include <string>
#include <vector>

#include "app/number_text.h"
#include "scoring/kernels.h"
#include "search/algorithms.h"

namespace quadseek {

namespace {

// The names as the algorithm and kernel tables give them: each choice's name, then the aliases
// (the usage text's spellings where they differ: ARCS's A-ESS, I-ESS, Chi^2, Weighted-Chi^2), in
// lower case, since a text matches whatever its case.
struct NameTable {
    // Owns the characters that names points into; spelled[i] belongs to names[i], so the two must
    // grow together.
    std::vector<std::string> spelled;
    std::vector<ChoiceName> names;
    void add(const char* name, int number, bool alias) {
        spelled.emplace_back(name);
        for (char& c : spelled.back())
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // The pointer stays null until seal: a later add can reallocate spelled, which moves the
        // characters of short strings.
        names.push_back({nullptr, number, alias});
    }
    // Call once after the last add, as adding afterwards could leave these pointers dangling.
    // Moving the table is fine because the vector's storage moves along, but a copy would still
    // point into the original.
    void seal() {
        for (std::size_t i = 0; i < names.size(); ++i) names[i].name = spelled[i].c_str();
    }
};

NameTable algorithmTable() {
    NameTable t;
    for (const AlgorithmInfo& info : algorithms()) t.add(info.choiceName, algorithmNumber(info.algorithm), false);
    // Aliases go in after all names, so a name wins over an alias spelled the same, since
    // numberNamed takes the first match.
    for (const AlgorithmInfo& info : algorithms())
        if (info.alias) t.add(info.alias, algorithmNumber(info.algorithm), true);
    t.seal();
    return t;
}

NameTable kernelTable() {
    NameTable t;
    for (const KernelInfo& info : kernels()) t.add(info.name, info.number, false);
    for (const KernelInfo& info : kernels()) t.add(info.label, info.number, true);
    t.seal();
    return t;
}

// Folds only the first argument; the second must already be lower case, as add makes it. "A-ESS"
// matches "a-ess".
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
    // isspace is undefined for negative values, which bytes beyond ASCII have where char is
    // signed.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    if (*p == '+' || *p == '-') ++p;
    return *p >= '0' && *p <= '9';
}

}  // namespace

std::span<const ChoiceName> algorithmNames() {
    static const NameTable table = algorithmTable();
    return table.names;
}
std::span<const ChoiceName> kernelNames() {
    static const NameTable table = kernelTable();
    return table.names;
}

std::string nameList(std::span<const ChoiceName> names) {
    std::string list;
    for (const ChoiceName& n : names)
        if (!n.alias) list += (list.empty() ? "" : ", ") + std::string(n.name);
    return list;
}

// On false, number keeps its earlier value.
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
    // Names go first, so "ARCS" gives 1. Null skips this and the warning. Text such as "12abc"
    // starts as a number and so is read without a warning.
    if (text && numberNamed(names, text, number)) return number;
    number = decimalTextToInt(text);
    if (text && !startsAsNumber(text))
        warning = std::string("quadseek: warning: -") + letter + " " + text + " is neither a number nor a name (" +
                  nameList(names) + "); it reads as " + std::to_string(number) + "\n";
    return number;
}

}  // namespace quadseek
