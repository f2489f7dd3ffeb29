#include "engine/natives/native_params.h"

#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/vm/native_args.h"
#include "engine/vm/out_params.h"

namespace vc {

std::string& readOutStringParam(Frame& frame) {
    return readOutParam<std::string>(frame);
}

UClass* readClassParam(Frame& frame) {
    return dynamic_cast<UClass*>(vm::readArg<UObject*>(frame));
}

} // namespace vc
