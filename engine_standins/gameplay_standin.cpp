// Stand-in for the gameplay natives' start-up entry points until that
// subsystem exists: no actor natives to register and no input state to fill.

#include "engine/vm/startup_services.h"

namespace vc {

void registerActorNatives() {}
void loadInputBindings() {}

} // namespace vc
