#include "fuzz/workspace_compile_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Writes edited sources of the class Base from declarations that change its
// layout in every way a carry-over meets: types and array sizes of kept
// names, structs reordered or grown, dynamic arrays, references to Mid below
// it, names and structs that collide with Core's, a renamed or self-derived
// header, leading blank lines and defaults blocks written in any case.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const headers[] = {"class Base expands Object;", "class Base expands Object;",
                                          "class Base extends Object;", "class Base expands Commandlet;",
                                          "class Base expands Base;",   "class Mid expands Object;",
                                          "class Renamed expands Object;", "class Base expands Mid;"};
    static const char* const members[] = {
        "var int A;", "var float A;", "var string A;", "var string S;", "var int S;", "var int Arr[3];",
        "var int Arr[1];", "var string Arr[5];", "var Pair P;", "var Pair P[2];",
        "struct Pair { var int X; var string Label; };", "struct Pair { var string Label; var int X; };",
        "struct Pair { var int X; var int Y; var string Label; };", "struct Pair { var int X; };",
        "var array<string> List;", "var array<int> List;", "var array<Pair> List;", "var Object Ref;",
        "var Mid Ref;", "var class<Mid> Ref;", "var vector Name;", "struct Vector { var int Q; };", "var int Class;",
        "var name N;", "var bool B1, B2;", "var byte Small;", "function int GetA() { return A; }",
        "function int GetA() { return Arr[1] + A; }", "const A = 5;", "enum EMode { M_One, M_Two };",
        "var EMode Mode;", "var Base Self2;", "#exec OBJ LOAD FILE=Nothing.v", "var int;"};
    static const char* const defaults[] = {"",
                                           "defaultproperties\r\n{\r\n\tA=7\r\n}\r\n",
                                           "  \tDefaultProperties\r\n{\r\n\tS=\"x\"\r\n\tP=(X=2,Label=\"l\")\r\n}\r\n",
                                           "defaultproperties\r\n{\r\n\tArr(2)=9\r\n\tList(0)=\"e\"\r\n}\r\n",
                                           "DEFAULTPROPERTIES\r\n{\r\n\tRef=Mid'FzWs.Default__Mid'\r\n}\r\n"};
    if (size == 0) return 0;
    size_t at = 0;
    auto next = [&] { return at < size ? data[at++] : uint8_t(0); };
    std::string text;
    for (int blank = next() % 4; blank > 0; --blank)
        text += blank % 2 ? "\r\n" : " \r\n";
    text += headers[next() % (sizeof headers / sizeof *headers)];
    text += "\r\n";
    const uint8_t last = data[size - 1];
    while (at + 1 < size)
        text += std::string(members[next() % (sizeof members / sizeof *members)]) + "\r\n";
    text += defaults[last % (sizeof defaults / sizeof *defaults)];
    vc::fuzzing::workspaceCompileFuzz().run(text);
    return 0;
}
