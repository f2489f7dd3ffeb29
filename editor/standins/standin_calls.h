#pragma once

// What the stand-ins of the editor's unbuilt operations were asked to do, so
// tests of the shell can see which ran. Each stand-in goes when its
// subsystem brings the real operation.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vc {
class UClass;
class UObject;
class UProperty;
}

namespace vc::editor {

class Editor;

struct StandinCall {
    std::string operation;
    std::string verb;
    std::string rest;
};

struct Standins {
    // Off in the program, so a long run collects nothing.
    bool recording = false;
    std::vector<StandinCall> calls;
};

// One record for the process (the editor is a single object).
Standins& standins();
void recordStandin(const std::string& operation, const std::string& verb = "", const std::string& rest = "");

} // namespace vc::editor
