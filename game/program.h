#pragma once

#include <string>

struct SDL_Window;

// The title of the game window and of its error boxes.
inline constexpr const char* kWindowTitle = "Varkan Clashmoria";

// Prints the message and a line end on standard error, then shows it in a
// modal error box parented to the window (or to none); returns 1, the exit
// status of a failed start. No box in a scripted run or with
// VC_NO_MESSAGE_BOX set.
int showError(const std::string& message, SDL_Window* window);

// The windowed client's handler of critical script errors: prints
// "Critical Error: <message>", shows it in a box titled "Critical Error" and
// ends the process at once with status 1 (no destructors, no at-exit
// handlers).
[[noreturn]] void reportCriticalError(const std::string& message, SDL_Window* window);

// An error box, unless VC_NO_MESSAGE_BOX is set or the run is scripted (a
// modal box would wait for a click where nobody looks, as under a virtual X
// server).
void showErrorBox(const char* title, const std::string& message, SDL_Window* window);

struct Options;
// Whether a run is driven by --frames, --at or --control: its failures go to
// standard error alone, since nobody is there to close a box.
bool isScriptedRun(const Options& options);
// Set once by main for the whole process.
void setScriptedRun(bool scripted);
