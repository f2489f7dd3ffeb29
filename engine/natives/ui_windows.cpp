/*
 * Drives the game's script windows by calling their functions by name. Each helper looks up one
 * function with ScriptCall::forEvent, adds its arguments in order and invokes it; the creating
 * helpers then take the new window from the same call object. The control creators share one
 * routine that resolves a class path first, while uiSetSize also copies a member from one object
 * to another.
 */
#include "engine/natives/ui_windows.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/natives/script_members.h"
#include "engine/vm/script_call.h"

namespace vc {

namespace {

const Name kCreateWindow("CreateWindow");
const Name kCreateControl("CreateControl");
const Name kSetText("SetText");
const Name kSetHelpText("SetHelpText");
const Name kSetFont("SetFont");
const Name kSetSize("SetSize");
const Name kWinLeft("WinLeft");
const Name kWinWidth("WinWidth");

// The null test comes first, so no class is looked up when there is no window to hold the control.
UObject* createControl(UObject* window, std::string_view classPath, float x, float y, float w, float h) {
    if (!window) return nullptr;
    ScriptCall call = ScriptCall::forEvent(window, kCreateControl);
    call.addObject(objects::findClass(classPath)).addFloat(x).addFloat(y).addFloat(w).addFloat(h);
    call.invoke();
    return objectResult(call);
}

} // namespace

UObject* uiCreateWindow(UObject* window, UClass* cls, float x, float y, float w, float h) {
    ScriptCall call = ScriptCall::forEvent(window, kCreateWindow);
    call.addObject(cls).addFloat(x).addFloat(y).addFloat(w).addFloat(h);
    call.invoke();
    return objectResult(call);
}

UObject* uiCreateControl(UObject* window, std::string_view classPath, float x, float w, float h) {
    return createControl(window, classPath, x, 20.0f, w, h);
}

UObject* uiCreateControlAt(UObject* window, std::string_view classPath, float x, float y, float w) {
    return createControl(window, classPath, x, y, w, 1.0f);
}

void uiSetControlText(UObject* control, const std::string& text, const std::string& help) {
    ScriptCall::forEvent(control, kSetText).addString(text).invoke();
    ScriptCall::forEvent(control, kSetHelpText).addString(help).invoke();
    ScriptCall::forEvent(control, kSetFont).addByteOrInt(0).invoke();
}

// The left edge is written as a member because SetSize carries only width and height. A template
// with WinLeft 10 and WinWidth 200 gives a control at 10, 200 wide and 1 high; its top is not
// written here.
void uiSetSize(UObject* control, const UObject* sizeTemplate) {
    ScriptCall::forEvent(control, kSetSize)
        .addFloat(memberFloat(sizeTemplate, kWinWidth))
        .addFloat(1.0f)
        .invoke();
    setMemberFloat(control, kWinLeft, memberFloat(sizeTemplate, kWinLeft));
}

} // namespace vc
