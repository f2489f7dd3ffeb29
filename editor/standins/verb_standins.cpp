// Stand-ins for the verbs the dispatcher carries out itself on maps, actors,
// brushes, surfaces, textures and view settings: each records its verb and
// argument and fails without a reply.

#include "editor/app/editor.h"
#include "editor/standins/standin_calls.h"

namespace vc::editor {
namespace {

bool standinVerb(const char* operation, const std::string& verb, const std::string& rest) {
    recordStandin(operation, verb, rest);
    return false;
}

} // namespace

bool Editor::builderVerb() {
    return standinVerb("builderVerb", "", "");
}
bool Editor::newVerb(const std::string& rest) {
    return standinVerb("newVerb", "", rest);
}
bool Editor::saveVerb() {
    return standinVerb("saveVerb", "", "");
}
bool Editor::saveAsVerb(const std::string& rest) {
    return standinVerb("saveAsVerb", "", rest);
}
bool Editor::playVerb() {
    return standinVerb("playVerb", "", "");
}
bool Editor::undoVerb() {
    return standinVerb("undoVerb", "", "");
}
bool Editor::redoVerb() {
    return standinVerb("redoVerb", "", "");
}
bool Editor::selectVerb(const std::string& rest) {
    return standinVerb("selectVerb", "", rest);
}
bool Editor::moveVerb(const std::string& verb, const std::string& rest) {
    return standinVerb("moveVerb", verb, rest);
}
bool Editor::setVerb(const std::string& rest) {
    return standinVerb("setVerb", "", rest);
}
bool Editor::addVerb(const std::string& rest) {
    return standinVerb("addVerb", "", rest);
}
bool Editor::duplicateVerb() {
    return standinVerb("duplicateVerb", "", "");
}
bool Editor::deleteVerb() {
    return standinVerb("deleteVerb", "", "");
}
bool Editor::shapeVerb(const std::string& verb, const std::string& rest) {
    return standinVerb("shapeVerb", verb, rest);
}
bool Editor::csgVerb(const std::string& verb, const std::string& rest) {
    return standinVerb("csgVerb", verb, rest);
}
bool Editor::addSpecialVerb(const std::string& rest) {
    return standinVerb("addSpecialVerb", "", rest);
}
bool Editor::intersectVerb(const std::string& verb) {
    return standinVerb("intersectVerb", verb, "");
}
bool Editor::addMoverVerb(const std::string& rest) {
    return standinVerb("addMoverVerb", "", rest);
}
bool Editor::brushExportVerb(const std::string& rest) {
    return standinVerb("brushExportVerb", "", rest);
}
bool Editor::brushImportVerb(const std::string& rest) {
    return standinVerb("brushImportVerb", "", rest);
}
bool Editor::rebuildVerb(const std::string& verb) {
    return standinVerb("rebuildVerb", verb, "");
}
bool Editor::lightVerb(const std::string& rest) {
    return standinVerb("lightVerb", "", rest);
}

} // namespace vc::editor
