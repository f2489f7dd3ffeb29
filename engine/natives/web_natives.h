#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The natives of WebRequest (request variables, Base64) and WebResponse
// (substitutions, templates and included files). registerWebNatives is
// declared in engine/natives/actor_natives.h.
namespace vc {

class UObject;

using WebVariables = std::vector<std::pair<std::string, std::string>>;
using WebSubstitutions = std::unordered_map<std::string, std::string>;

// Per request object its (lower-case name, value) pairs in insertion order.
std::unordered_map<const UObject*, WebVariables>& webRequestVariables();
// Per response object its substitutions by lower-case name.
std::unordered_map<const UObject*, WebSubstitutions>& webResponseSubstitutions();
// The erase listener: drops the entries of erased objects.
void forgetWebObjects(const std::unordered_set<UObject*>& objects);

// Standard-alphabet Base64; every other byte is skipped, leftover bits dropped.
std::string decodeBase64(std::string_view text);
// Replaces %name% by the substitution of the lower-cased name (nothing when
// there is none) and %% by %; a lone % stays with the rest of the text.
std::string expandWebTemplate(std::string_view content, const WebSubstitutions& substitutions);
// The lexical normal form of an include name; false for a name that is
// empty, absolute, holds a backslash or climbs out of its folder.
bool normalizeIncludeName(std::string_view name, std::string& normal);
// The largest include file served: a page or an image of a web admin, with
// room to spare; the content is held whole while it is sent.
inline constexpr uintmax_t kMaxWebIncludeBytes = uintmax_t(8) << 20;
// The whole content of an include file of the response; false when the name
// is refused, the path names no readable regular file, the file is larger
// than kMaxWebIncludeBytes, or (through a symbolic link) lies outside the
// include folder.
bool readWebInclude(UObject* response, std::string_view name, std::string& content);

} // namespace vc
