/*
 * Helpers that read a native's string out parameter or class argument and test whether an object
 * is an actor; a null or an object of another kind gives null.
 */
#include "engine/natives/native_params.h"

#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/vm/native_args.h"
#include "engine/vm/out_params.h"
#include "engine/world/actor_classes.h"

namespace vc {

std::string& readOutStringParam(Frame& frame) {
    return readOutParam<std::string>(frame);
}

UClass* readClassParam(Frame& frame) {
    return dynamic_cast<UClass*>(vm::readArg<UObject*>(frame));
}

UObject* asActor(UObject* object) {
    const UClass* actor = actorClasses().actor;
    return object && actor && object->isA(actor) ? object : nullptr;
}

} // namespace vc
