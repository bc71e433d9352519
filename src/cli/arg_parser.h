#pragma once

#include <string>
#include <vector>

namespace quadseek {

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
    int loneDashes() const { return loneDashes_; }

private:
    std::vector<const char*> operands_;
    std::vector<SwitchEntry> switches_;
    int loneDashes_ = 0;
};

// One line for standard error naming what the parser read but nothing uses, with the letter sets it
// was built with: letters in neither set, operands, lone dashes, and value switches given more than
// once (the first value is kept); empty when there is none, e.g.
// "quadseek: warning: -N, -z and the operand extra have no effect; a repeated -n keeps its first value\n".
std::string noEffectWarning(const ArgParser& parser, const char* valueLetters, const char* flagLetters);

}  // namespace quadseek
