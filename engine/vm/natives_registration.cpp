#include "engine/vm/natives_registration.h"

namespace vc {

void registerObjectNatives() {
    vm::registerScalarNatives();
    vm::registerVectorNatives();
    vm::registerRandomNatives();
    vm::registerStringNatives();
    vm::registerObjectQueryNatives();
}

} // namespace vc
