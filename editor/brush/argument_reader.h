#pragma once

// The arguments of a brush tool's command line, read in order from one text
// stream: a word is a run of non-space characters; a number that is missing
// keeps the caller's default, and a word that is no number reads as 0 and
// ends the reading, so every later number keeps its default and every later
// word is empty.

#include <iterator>
#include <sstream>
#include <string>

namespace vc::editor {

class ArgumentReader {
public:
    explicit ArgumentReader(const std::string& text) : in_(text) {}

    // Stream extraction leaves the value alone when the text has ended and
    // stores 0 when the word is no number; either way the stream fails.
    template <typename T>
    T number(T fallback) {
        T value = fallback;
        if (!in_.fail()) in_ >> value;
        return value;
    }
    std::string word() {
        std::string value;
        if (!in_.fail()) in_ >> value;
        return value;
    }
    // Everything after the blanks that follow what was read, blanks inside
    // kept (a path may hold them); empty once the reading has ended.
    std::string rest() {
        if (in_.fail()) return {};
        in_ >> std::ws;
        return {std::istreambuf_iterator<char>(in_), std::istreambuf_iterator<char>()};
    }
    // False once a read found no number or the text had ended.
    bool good() const { return !in_.fail(); }

private:
    std::istringstream in_;
};

} // namespace vc::editor
