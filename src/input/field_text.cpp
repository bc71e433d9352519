#include "input/field_text.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

bool isRegularFile(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Calls visit(line, field, text) for every field, lines and fields split as the reader splits them
// (with cutAtNul, each line ends at its first NUL as the reader's lines do); stops when visit returns
// false. False when the file is not a regular file or cannot be opened.
bool forEachField(const char* path, char delimiter, bool cutAtNul,
                  const std::function<bool(int, int, const std::string&)>& visit) {
    if (!isRegularFile(path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line, field;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();  // as the reader drops it
        if (const std::size_t nul = line.find('\0'); cutAtNul && nul != std::string::npos) line.resize(nul);
        std::size_t start = 0;
        for (int k = 1;; ++k) {
            const std::size_t end = line.find(delimiter, start);
            field.assign(line, start, end == std::string::npos ? std::string::npos : end - start);
            if (!visit(number, k, field)) return true;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return true;
}

}  // namespace

bool isWhollyNumber(const std::string& field) {
    const char* begin = field.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    if (end == begin) return false;
    for (const char* p = end; *p != '\0'; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return false;
    return true;
}

OddFields fieldsNotWhollyNumbers(const char* path, char delimiter, int most) {
    OddFields odd;
    forEachField(path, delimiter, true, [&](int line, int field, const std::string& text) {
        if (isWhollyNumber(text)) return true;
        if (static_cast<int>(odd.first.size()) < most)
            odd.first.push_back({line, field, text, std::strtod(text.c_str(), nullptr)});
        ++odd.count;
        return true;
    });
    return odd;
}

bool fieldTextAt(const char* path, char delimiter, int line, int field, std::string& text) {
    bool found = false;
    forEachField(path, delimiter, false, [&](int l, int f, const std::string& t) {
        if (l < line || (l == line && f < field)) return true;
        found = l == line && f == field;
        if (found) text = t;
        return false;
    });
    return found;
}
