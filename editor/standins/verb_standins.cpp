// Stand-ins for the verbs the dispatcher carries out itself on maps, actors,
// brushes, surfaces, textures and view settings: each records its verb and
// argument and fails without a reply.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"

namespace vc::editor {
namespace {

// Gives the verbs below one shared body, so each of them only has to supply its own operation
// name. The constant false reaches the caller whether or not recording is on.
bool standinVerb(const char* operation, const std::string& verb, const std::string& rest) {
    recordStandin(operation, verb, rest);
    return false;
}

} // namespace

// The one entry here that is handed its verb, so the record shows which one was used. The others
// pass an empty string in that place and can be told apart by the operation name alone.
bool Editor::surfPanVerb(const std::string& verb, const std::string& rest) {
    return standinVerb("surfPanVerb", verb, rest);
}
bool Editor::surfScaleVerb(const std::string& rest) {
    return standinVerb("surfScaleVerb", "", rest);
}
bool Editor::surfRotateVerb(const std::string& rest) {
    return standinVerb("surfRotateVerb", "", rest);
}
bool Editor::surfAlignVerb(const std::string& rest) {
    return standinVerb("surfAlignVerb", "", rest);
}
bool Editor::surfFlagsVerb(const std::string& rest) {
    return standinVerb("surfFlagsVerb", "", rest);
}
bool Editor::surfDetailVerb(const std::string& rest) {
    return standinVerb("surfDetailVerb", "", rest);
}
// The argument is kept as raw text and never parsed: with recording on, gridVerb("16") appends
// {"gridVerb", "", "16"} and changes no grid setting.
bool Editor::gridVerb(const std::string& rest) {
    return standinVerb("gridVerb", "", rest);
}
bool Editor::rotGridVerb(const std::string& rest) {
    return standinVerb("rotGridVerb", "", rest);
}
bool Editor::bspOptionsVerb(const std::string& rest) {
    return standinVerb("bspOptionsVerb", "", rest);
}
bool Editor::surfaceVerb(const std::string& rest) {
    return standinVerb("surfaceVerb", "", rest);
}
bool Editor::textureVerb(const std::string& rest) {
    return standinVerb("textureVerb", "", rest);
}
bool Editor::applyTextureVerb(const std::string& rest) {
    return standinVerb("applyTextureVerb", "", rest);
}
bool Editor::cameraVerb(const std::string& rest) {
    return standinVerb("cameraVerb", "", rest);
}
bool Editor::zoomVerb(const std::string& rest) {
    return standinVerb("zoomVerb", "", rest);
}
bool Editor::tabVerb(const std::string& rest) {
    return standinVerb("tabVerb", "", rest);
}

} // namespace vc::editor
