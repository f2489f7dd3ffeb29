#pragma once

#include <string>

// How the gameplay natives read the parameters the object natives' readers
// (engine/vm/native_args.h) do not cover.
namespace vc {

class UClass;
class UObject;
struct Frame;

// Reads a string out parameter into the calling thread's string scratch ring
// (engine/vm/out_params.h) and returns the variable the argument names, or
// the slot when it names none, so that a value written for a constant
// argument is dropped.
std::string& readOutStringParam(Frame& frame);

// Reads an object parameter declared as a class; any object that is not a
// class reads as None.
UClass* readClassParam(Frame& frame);

// The object when it is an actor, else null. Only crafted bytecode can pass
// another object where an actor is declared; its values at the actor's
// offsets are not an actor's, so the natives take it as None rather than keep
// it where actor links are followed.
UObject* asActor(UObject* object);

} // namespace vc
