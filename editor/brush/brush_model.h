#pragma once

namespace vc {
class UModel;
class UObject;
} // namespace vc

namespace vc::editor {

// The brush actor's model, loaded, with its polygon list loaded when it has
// one; null when the actor is null or its Brush is no model.
UModel* loadBrushModel(UObject* brush);

} // namespace vc::editor
