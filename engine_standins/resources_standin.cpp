// Stand-in for the resource classes' start-up entry points until that
// subsystem exists: no native resource class yet, so no factory to register,
// and every resource export loads as a plain object.

#include "engine/vm/startup_services.h"

namespace vc {

void registerEngineResources() {}
void registerMeshResources() {}

} // namespace vc
