// Stand-ins for the editor panels' operations. Draw entries draw nothing (the
// browser tabs record that they were asked); sub-dispatchers record the verb
// and the rest and fail without a reply.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

namespace vc::editor {


} // namespace vc::editor
