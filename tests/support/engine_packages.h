#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vc::test {

// Which of the game packages to write, and what to leave out of them.
struct EnginePackageOptions {
    bool core = true;
    bool engine = true;
    bool fire = true;
    // Properties of the offset list ("Class.Property") left out of their class.
    std::set<std::string> omittedProperties = {};
    // Classes of Engine left out (only those no other written class derives from).
    std::set<std::string> omittedClasses = {};
    // Entries of Engine's enum EInputKey in place of the usual key names
    // (empty: the usual ones); without `inputKeyEnum` the enum is left out.
    std::vector<std::string> inputKeys = {};
    bool inputKeyEnum = true;
};

// Writes script packages that mirror the game's into <sandbox>/game/System
// and returns the game-data directory <sandbox>/game (which exists even when
// no package is written):
// - Core: the class Object with the properties Name, Class, Outer and
//   ObjectFlags and the structs Vector, Rotator, Color, PointRegion, Scale,
//   Plane and Coords;
// - Engine: every Engine class of the offset list (engine/vm/offsets.def)
//   with its properties, plus InterpolationPoint, Camera, Viewport, the
//   resource classes without listed properties (Palette, Font, Sound, Music,
//   Polys, Primitive, Model, Level, LodMesh) and the enum EInputKey;
// - Fire: the Fire classes of the offset list with their properties.
// Classes derive from one another as their names suggest (Pawn from Actor,
// the Fire textures from Engine.Texture ...), and every property has the type
// and element count that the list gives it. Nothing is registered: the
// engine finds the files by scanning the directory.
std::filesystem::path writeEnginePackages(const EnginePackageOptions& options = {});

} // namespace vc::test
