// Stand-in for the networking start-up entry point until that subsystem
// exists: no link natives to register.

#include "engine/vm/startup_services.h"
#include "engine/world/world.h"

namespace vc {

void registerLinkNatives() {}

} // namespace vc

namespace vc {

namespace {
int linkCloseCalls = 0;
}

// No links exist yet; the count lets the world tests see the call.
void closeAllLinks() {
    ++linkCloseCalls;
}
// No links exist yet: nothing to deliver.
void tickInternetLinks() {}

int closeAllLinksCalls();
int closeAllLinksCalls() {
    return linkCloseCalls;
}

} // namespace vc
