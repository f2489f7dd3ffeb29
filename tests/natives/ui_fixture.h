#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vc {
class UObject;
}

// The script packages of the window and HUD tests (tests/natives/scripts:
// UWindow, UMenu, UBrowser, VCMenu and HudTest), compiled against the kit in
// memory, and what their bodies record.
namespace vc::test {

// One call of Record (the window classes) or Note (the HUD classes, which
// note the canvas's OrgX in a and ClipX in b).
struct UiCall {
    UObject* on = nullptr;
    std::string event;
    UObject* other = nullptr;
    float a = 0, b = 0, c = 0, d = 0;
    std::string text;
};

// Every call since the packages were loaded or the list was last cleared.
std::vector<UiCall>& uiCalls();
// The calls of one event, in order.
std::vector<UiCall> uiCallsOf(const std::string& event);
// The calls made on one object, each as "Event:text", or "Event:n" with its
// first number when it has no text.
std::vector<std::string> uiCallsOn(const UObject* object);
// The name of the object's class; "None" for none.
std::string classNameOf(const UObject* object);
// Set: the next Note records, then throws.
bool& noteThrows();

// Starts the engine on the kit, registers Record and Note, and compiles the
// packages; a pair (package, other name) compiles that package under another
// name, so that a lookup of its classes by their usual path finds none.
void loadUiPackages(std::initializer_list<std::pair<const char*, const char*>> renamed = {});
// A new object of the class (Package.Class or bare name).
UObject* newObject(const char* cls);

} // namespace vc::test
