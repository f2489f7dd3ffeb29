#pragma once

namespace vc {

// Installs the natives of the base class Object (and Commandlet.Main) in the
// VM's native tables: by number and by class-qualified name. Engine start-up
// calls it once, before any script runs; calling it again changes nothing.
void registerObjectNatives();

namespace vm {

// The groups registerObjectNatives installs, one per source file.
void registerScalarNatives();
void registerVectorNatives();
void registerRandomNatives();
void registerStringNatives();
void registerObjectQueryNatives();
void registerObjectLoadNatives();
void registerStateNatives();
void registerConfigNatives();

} // namespace vm
} // namespace vc
