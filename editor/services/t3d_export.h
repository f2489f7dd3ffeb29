#pragma once

// T3D text of actors: the editor's copy, cut and export format. A map block
// holds actor blocks; an actor block holds the properties in which the actor
// differs from its class defaults and, for a brush, its polygons. Every line
// ends in CR LF.

#include <string>
#include <vector>

namespace vc {

class UObject;
class UProperty;

// "Begin Map", the block of each actor in order, "End Map".
std::string exportT3dMap(const std::vector<UObject*>& actors);
// Appends the actor's block. Loads the brush model and its polygon list when
// they were not loaded yet; changes nothing else.
void exportT3dActor(std::string& out, UObject* actor);

namespace t3d {

// The properties an actor block carries: not Name or Class, no dynamic
// array, map, fixed array or pointer, at least one element, and not native or
// transient unless given a category. The importer takes only these too.
bool carriesProperty(const UProperty& property);

} // namespace t3d
} // namespace vc
