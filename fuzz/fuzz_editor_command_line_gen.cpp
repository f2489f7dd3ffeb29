#include "fuzz/editor_command_line_checks.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// Builds command lines from the bytes: blanks, a verb (or a near miss), spaces, an argument and sometimes
// further lines; the split must give back exactly the verb and the argument, and agree with the hand split.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kBlanks[] = {"", " ", "\t", "  \t ", "\r", "\v\f"};
    static const char* const kVerbs[] = {"brush",      "select",      "Select", "compilescripts",
                                         "newclass",   "savepackage", "open",   "openfile",
                                         "polyselect", "playsound",   "x",      "\xc3\xa9"};
    FuzzedDataProvider in(data, size);
    const std::string verb = in.PickValueInArray(kVerbs);
    std::string argument = in.ConsumeRandomLengthString(40);
    argument = argument.substr(0, argument.find('\n'));
    const size_t keep = argument.find_first_not_of(' ');
    argument = keep == std::string::npos ? std::string() : argument.substr(keep);
    // Without a space before it, the argument would join the verb.
    const std::string spaces(in.ConsumeIntegralInRange(argument.empty() ? 0 : 1, 4), ' ');
    std::string line = std::string(in.PickValueInArray(kBlanks)) + verb + spaces + argument;
    if (in.ConsumeBool()) line += "\n" + in.ConsumeRemainingBytesAsString();
    checkEditorCommandLine(line);
    const vc::editor::CommandLine split = vc::editor::splitCommandLine(line);
    if (split.verb != verb || split.rest != argument) std::abort();
    return 0;
}
