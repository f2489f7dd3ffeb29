// Stand-in for the networking start-up entry point until that subsystem
// exists: no link natives to register.

#include "engine/vm/startup_services.h"

namespace vc {

void registerLinkNatives() {}

} // namespace vc
