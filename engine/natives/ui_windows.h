#pragma once

#include <string>
#include <string_view>

// Operations on the game's script windows (its UWindow classes), each a
// script call on the window object; a null window or a window without the
// function makes the call do nothing and answer none.
namespace vc {

class UClass;
class UObject;

// The window's CreateWindow(cls, x, y, w, h): the child window it answers.
UObject* uiCreateWindow(UObject* window, UClass* cls, float x, float y, float w, float h);
// The window's CreateControl(class of the path, x, 20, w, h): the control it answers.
UObject* uiCreateControl(UObject* window, std::string_view classPath, float x, float w, float h);
// The window's CreateControl(class of the path, x, y, w, 1): the control it answers.
UObject* uiCreateControlAt(UObject* window, std::string_view classPath, float x, float y, float w);
// SetText(text), SetHelpText(help) and SetFont(0) on the control.
void uiSetControlText(UObject* control, const std::string& text, const std::string& help);
// The control's SetSize(template's WinWidth, 1), then the template's WinLeft.
void uiSetSize(UObject* control, const UObject* sizeTemplate);

} // namespace vc
