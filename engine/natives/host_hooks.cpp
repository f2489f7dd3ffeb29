/*
 * Defines the process-wide hook slots, which start out empty.
 */
#include "engine/natives/host_hooks.h"

namespace vc {

std::function<void(DisplayMode)> videoSettingsChangedHook;
ConsoleHostHooks consoleHostHooks;

} // namespace vc
