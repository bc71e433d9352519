#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quadseek {

// -a and -k take names as well as numbers, in any case. Each choice has one name that lists give,
// and may have aliases: the spellings the usage text and the docs use for it.
struct ChoiceName {
    const char* name;
    int number;
    bool alias = false;  // read, but left out of nameList
};

std::span<const ChoiceName> algorithmNames();  // ess 0, arcs 1, exhaustive 2, iess 3, cess 4; a-ess, i-ess
std::span<const ChoiceName> kernelNames();     // chi2 1, weighted-chi2 2; chi^2, weighted-chi^2

// "ess, arcs, exhaustive, iess, cess": the names, aliases left out.
std::string nameList(std::span<const ChoiceName> names);

// False when `name` names none, in any case (ASCII letters).
bool numberNamed(std::span<const ChoiceName> names, std::string_view name, int& number);

// The number the value of -`letter` gives: a name's number, otherwise decimalTextToInt's reading, as
// scripts may rely on. A value that is neither a name nor starts as a number (blanks, a sign, then
// a digit) also gets a warning line for standard error in `warning`; null reads as 0 without one.
int choiceNumber(char letter, const char* text, std::span<const ChoiceName> names, std::string& warning);

}  // namespace quadseek
