#pragma once

#include <vector>

// Single-letter switches; value switches are named when the parser is built.
// Texts are not copied: values and operands point into argv.
struct SwitchEntry {
    char letter;
    const char* value;  // null for a switch without value
};

class ArgParser {
public:
    // Throws std::invalid_argument("ArgParser: Switch X is missing its value").
    ArgParser(int argc, const char* const* argv, const char* valueLetters, const char* flagLetters);

    bool isSet(char letter) const;
    const char* valueOf(char letter) const;  // first occurrence wins; null when absent or valueless

    const std::vector<const char*>& operands() const { return operands_; }
    const std::vector<SwitchEntry>& switches() const { return switches_; }

private:
    std::vector<const char*> operands_;
    std::vector<SwitchEntry> switches_;
};
