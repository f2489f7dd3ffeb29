#pragma once

#include <string>

// How the gameplay natives read the parameters the object natives' readers
// (engine/vm/native_args.h) do not cover.
namespace vc {

class UClass;
struct Frame;

// Reads a string out parameter into the calling thread's string scratch ring
// (engine/vm/out_params.h) and returns the variable the argument names, or
// the slot when it names none, so that a value written for a constant
// argument is dropped.
std::string& readOutStringParam(Frame& frame);

// Reads an object parameter declared as a class; any object that is not a
// class reads as None.
UClass* readClassParam(Frame& frame);

} // namespace vc
