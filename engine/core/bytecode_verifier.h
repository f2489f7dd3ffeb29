#pragma once

#include "engine/core/struct.h"

namespace vc {

class UClass;

// Checks script code in memory form before it can run: every token stands
// where its layout allows it (statement tokens at statement level, EndParms
// closing argument lists, Skip as an argument), every jump, case chain,
// loop end and label lands on a statement of the same code, and every value
// fits the place it is written to (a slot of the right width, strings and
// arrays only where such a value lives, variables where one is needed).
// What only run time can know (frame bounds, none objects) is left to the
// interpreter. Failures throw std::runtime_error
// "malformed bytecode at offset N: <what> in <path>".
//
// The class's own code, each of its functions and states and each state's
// functions; called when the class links, once its layout, maps and natives
// are known. The replication condition of each replicated variable the class
// declares must be a whole expression of the class's own code whose value is
// plain and no wider than a bool.
void verifyClassCode(UClass& cls);
// Whether the node's code may run. Code made in memory may; code read from
// a package once verifyClassCode has passed its whole class. Code not
// checked yet is checked now, by linking its class; code that fails, and
// code no class link checks (a function outside a class, or in a struct),
// is refused for good. The slow part is checkPendingCode.
bool checkPendingCode(UStruct& node);
inline bool codeMayRun(UStruct& node) {
    return node.codeCheck == UStruct::CodeCheck::Passed || checkPendingCode(node);
}
// One code string: a function's, a state's or a class's.
void verifyCode(UStruct& node);

} // namespace vc
