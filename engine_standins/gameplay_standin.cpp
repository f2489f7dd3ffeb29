// Stand-in for the input bindings' start-up entry point until they exist:
// no input state to fill.

#include "engine/vm/startup_services.h"

namespace vc {

void loadInputBindings() {}

} // namespace vc
