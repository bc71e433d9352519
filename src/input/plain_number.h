#pragma once

#include <string>

namespace quadseek {

// Numbers read the same whatever locale the process runs in (a Python caller may have set one whose
// decimal mark is a comma): strtod's rules with '.' as the decimal mark and the C locale's blanks.

// strtod in the C locale.
double plainStrtod(const char* text, char** end);

// The C locale's white space: blank, \t, \n, \v, \f, \r.
inline bool isPlainSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A field counts as a number when plainStrtod reads all of it but white space after it.
bool isWhollyNumber(const std::string& field);

}  // namespace quadseek
