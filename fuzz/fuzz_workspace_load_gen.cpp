#include "fuzz/workspace_load_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Writes class source files from pieces: headers naming a new class, the
// existing Keep or Ref, itself, Core's Object or a parent no package has;
// declarations that refer to Keep and Ref across classes or collide with
// Core's names; defaults blocks; and a default to set by a reference in any
// of its spellings (an index past the end, negative, unclosed) with values of
// every kind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const headers[] = {
        "class New expands Object;", "class New expands Keep;",   "class New extends Ref;",
        "class New expands NoSuch;", "class New expands New;",     "class Keep expands Object;",
        "class Ref expands Object;", "class Object expands Object;", "class New expands Actor;",
        "class Keep expands Ref;",   "// no header",               "class New expands Commandlet;"};
    static const char* const members[] = {
        "var int A;", "var float F;", "var string S;", "var int Arr[3];", "var Keep K;", "var Ref R;",
        "var class<Keep> C;", "var New Self2;", "var Pair P;", "struct Pair { var int X; var string Label; };",
        "var array<Keep> List;", "var vector Name;", "var int Class;", "var name N;", "var bool B1, B2;",
        "var byte Small;", "enum EMode { M_One, M_Two };", "var EMode Mode;", "const A = 5;",
        "function int GetA() { return A; }", "#exec OBJ LOAD FILE=Nothing.v", "var int;", "var Texture T;"};
    static const char* const defaults[] = {"",
                                           "defaultproperties\r\n{\r\n\tA=7\r\n}\r\n",
                                           "defaultproperties\r\n{\r\n\tArr(2)=9\r\n\tS=\"x\"\r\n}\r\n",
                                           "DEFAULTPROPERTIES\r\n{\r\n\tK=Keep'FzLd.KeepThing'\r\n}\r\n"};
    static const char* const references[] = {"A", "Arr(1)", "Arr[2]", "Arr(3)", "Arr(-1)", "Arr(2",
                                             "S", "K", "C", "P", "Mode", "Nope", "", "F[0]", "B2"};
    static const char* const values[] = {"5", "2.5", "\"txt\"", "txt", "FzLd.KeepThing", "Keep'FzLd.KeepThing'",
                                         "None", "(X=1,Label=\"l\")", "M_Two", "class'FzLd.Keep'", "True",
                                         "", "99999999999999999999", "Engine.Actor"};
    if (size < 4) return 0;
    size_t at = 0;
    auto next = [&] { return at < size ? data[at++] : uint8_t(0); };
    const uint8_t fileChoice = next();
    const std::string reference = references[next() % std::size(references)];
    const std::string value = values[next() % std::size(values)];
    std::string text = headers[next() % std::size(headers)];
    text += "\r\n";
    const uint8_t last = data[size - 1];
    while (at + 1 < size)
        text += std::string(members[next() % std::size(members)]) + "\r\n";
    text += defaults[last % std::size(defaults)];
    vc::fuzzing::workspaceLoadFuzz().run(fileChoice, text, reference, value);
    return 0;
}
