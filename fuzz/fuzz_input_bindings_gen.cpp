/*
 * Puts together section entries from fixed word lists and hands them to runInputSection directly,
 * without going through ini text. An entry is either an alias, holding a command and a name, or a
 * key with a binding text; both take their text from bindingText. All choices come from one
 * provider, so changing a list or the order of draws changes the section that a given input
 * builds.
 */
#include "fuzz/input_section.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Builds well-formed [Engine.Input] sections from the bytes: key names in any
// case, aliases in both part orders, and binding texts of input commands on
// the player's Input properties, OnRelease parts, alias names and console
// words that rebind keys or reload the bindings, then runs them as the
// plain target does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first call and shared by all later inputs.
    static ConsoleFuzzWorld world;
    static const char* const kKeys[] = {"Space",    "SPACE",        "a",        "F1",   "F2",       "MouseX",
                                        "MouseY",   "MouseWheelUp", "OEMClear", "None", "IK_Space", "Bogus",
                                        "Aliases[", "Enter"};
    static const char* const kAliasNames[] = {"Hop", "hop", "Outer", "Again", "Fire", " ", ""};
    // Some words are also alias names, so an alias's command can name another alias or itself.
    static const char* const kWords[] = {"Button",  "Pulse", "Toggle", "Axis",        "button",  "OnRelease",
                                         "Hop",     "Outer", "Again",  "set_binding", "setbind", "set Input",
                                         "keyname", "Jump",  "Fire",   "Suicide",     "",        "|"};
    static const char* const kProperties[] = {"bFire",  "bAltFire", "bRun",     "bDuck",          "aBaseX",
                                              "aBaseY", "aMouseX",  "aMouseY",  "aForward",       "aTurn",
                                              "Health", "Name",     "Location", "NoSuchProperty", ""};
    static const char* const kTails[] = {"",        " Speed=300", " speed=-2.5", " x SPEED=1e30",
                                         " Speed=", " Speed=nan", " F1 Jump",    " Space Button bFire",
                                         " 256",    " -1"};
    FuzzedDataProvider in(data, size);
    auto pick = [&](const auto& list) { return std::string(in.PickValueInArray(list)); };
    auto bindingText = [&] {
        std::string text;
        for (int parts = in.ConsumeIntegralInRange(1, 4); parts > 0; --parts) {
            // Only later parts get a separator, with or without spaces around the bar.
            if (!text.empty()) text += in.ConsumeBool() ? "|" : " | ";
            text += pick(kWords) + " " + pick(kProperties) + pick(kTails);
            if (in.ConsumeIntegralInRange(0, 7) == 0) text += in.ConsumeRandomLengthString(16);
        }
        return text;
    };

    std::vector<vc::ConfigFile::Entry> entries;
    // With no bytes left the provider gives the lowest choice each time, so going on would only
    // add copies of Space bound to "Button bFire".
    for (int count = in.ConsumeIntegralInRange(0, 24); count > 0 && in.remaining_bytes() > 0; --count) {
        if (in.ConsumeBool()) {
            // The closing quote is sometimes left out, so the command's text may run on into what
            // follows.
            const std::string command = "Command=\"" + bindingText() + (in.ConsumeBool() ? "\"" : "");
            const std::string alias = "Alias=" + pick(kAliasNames);
            const std::string value =
                in.ConsumeBool() ? "(" + command + "," + alias + ")" : "(" + alias + "," + command + ")";
            // Indices are drawn independently, so two aliases may share one.
            entries.push_back({"Aliases[" + std::to_string(in.ConsumeIntegralInRange(0, 40)) + "]", value});
        } else {
            entries.push_back({pick(kKeys), bindingText()});
        }
    }
    runInputSection(world, std::move(entries));
    return 0;
}
