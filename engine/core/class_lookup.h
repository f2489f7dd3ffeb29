#pragma once

#include "engine/core/name.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vc {

class Linker;
class UClass;
class UObject;

namespace objects {

// The native classes of the Engine and Editor packages, lower case.
const std::unordered_set<std::string>& nativeClassNames();
const std::unordered_set<std::string>& editorClassNames();
// Lower-case intrinsic class name to the name of its superclass.
const std::unordered_map<std::string, std::string>& intrinsicSuperclasses();
bool isIntrinsicClassName(std::string_view name);

// The class a dotted path (Package.Name; any group is ignored) or a bare name
// denotes, opening the package and loading the class when needed; null when
// there is none.
UClass* findClass(std::string_view path);
// The intrinsic class of that name, made on first use; Object is Core's.
UClass* findOrCreateIntrinsicClass(Name name);
// Whether the name is that of an intrinsic class (made already or to be made
// on first use), of a native class with a factory, or Object.
bool isKnownIntrinsicClass(Name name);
// A new class of that name made as an unknown intrinsic class would be (the
// same outer, flags and superclass) but not entered among them, so that no
// lookup by name finds it; the caller keeps it and sees that it is erased.
UClass* makeStandInClass(Name name);
// The class leaves the intrinsic classes and becomes an ordinary class of its
// package: the compiler takes over a class the engine made on a lookup when
// the class's own source arrives.
void releaseIntrinsicClass(UClass* cls);
// The Class meta-class.
UClass* classClass();
// The last step of the Core boot: every class and deferred object gets the
// Class meta-class (where it has no class) and its class defaults.
void fixClassMetaClass();
// The top-level package object of that name, made on first use.
UObject* findOrCreatePackage(Name name);
// The open linker of the package, else one opened from its known file, else
// null; errors reading the file reach the caller.
Linker* loadPackageLinker(Name packageName);
// Whether the package has an open linker or a known file, so that
// loadPackageLinker would find it; opens nothing.
bool packageKnown(Name packageName);
// Core's Object class, booting Core on the first call. Throws when there is
// no Core package.
UClass* bootCore();
// A new registered object of the class with its class defaults; a None name
// becomes a unique one. Null (with a warning) for classes whose objects are
// script types, which only the linker can make. With reuseFreeSlot it may
// take the registry slot of an erased object (registerObject): for objects
// that a running game makes and drops again and again.
UObject* constructObject(UClass* cls, UObject* outer, Name name, uint32_t flags, bool reuseFreeSlot = false);
// An object by bare name or dotted path among open packages and live objects,
// of the required class (null: any); never opens a package.
UObject* findObject(std::string_view path, UClass* required);
// As findObject, but opens the path's package first and then loads every
// queued export; with the Class meta-class as the required class it is findClass.
UObject* loadObject(std::string_view path, UClass* required);

} // namespace objects
} // namespace vc
