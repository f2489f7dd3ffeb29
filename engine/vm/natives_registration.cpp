/*
 * Gathers the separate groups of natives behind one entry point, calling each group's own
 * registration function in turn.
 */
#include "engine/vm/natives_registration.h"

namespace vc {

void registerObjectNatives() {
    vm::registerScalarNatives();
    vm::registerVectorNatives();
    vm::registerRandomNatives();
    vm::registerStringNatives();
    vm::registerObjectQueryNatives();
    vm::registerObjectLoadNatives();
    vm::registerStateNatives();
    vm::registerConfigNatives();
}

} // namespace vc
