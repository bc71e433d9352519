#include "input/plain_number.h"

#include <clocale>  // newlocale and strtod_l: POSIX and glibc, declared through it with g++ and clang
#include <cstdlib>

namespace quadseek {

double plainStrtod(const char* text, char** end) {
    // Made once, and never freed: every thread may read with it until the process ends.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(text, end, c);
}

bool isWhollyNumber(const std::string& field) {
    const char* begin = field.c_str();
    char* end = nullptr;
    plainStrtod(begin, &end);
    if (end == begin) return false;
    for (const char* p = end; *p != '\0'; ++p)
        if (!isPlainSpace(static_cast<unsigned char>(*p))) return false;
    return true;
}

}  // namespace quadseek
