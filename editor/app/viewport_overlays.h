#pragma once

// What the panes draw over or instead of the rendered level: brush wireframes
// and their colours, the level's edges, navigation links, actor icons, the
// collision cylinder and the outlines of selected surfaces. Sources return
// lists of world segments; drawing goes through a LineSink.

#include "editor/app/viewport_camera.h"
#include "engine/core/math_types.h"

#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

namespace vc {
class UObject;
class ULevel;
class UModel;
class UTexture;
struct ReachSpec;
} // namespace vc

namespace vc::editor {

struct Segment {
    Vector a;
    Vector b;
};

inline constexpr LineColour kMoverColour{200, 80, 255, 255};
inline constexpr LineColour kBuilderBrushColour{255, 40, 40, 255};
inline constexpr LineColour kSubtractiveColour{255, 160, 40, 255};
inline constexpr LineColour kBrushColour{80, 140, 255, 255};
inline constexpr LineColour kWideLinkColour{40, 90, 255, 255};
inline constexpr LineColour kNarrowLinkColour{200, 30, 30, 255};
inline constexpr LineColour kSurfaceOutlineColour{80, 255, 80, 255};

// A Brush (or subclass) actor whose Brush property is set.
bool isBrushActor(const UObject* actor);
// The first actor of class exactly Brush with CsgOper 0, else the first of
// class exactly Brush, else null.
UObject* findBuilderBrush(const std::vector<UObject*>& actors);
LineColour brushColor(const UObject* actor, const UObject* builderBrush);

// The world segments of the brush's polygons, each polygon closed; empty
// without a model or polygon list.
std::vector<Segment> brushWorldPolygons(const UObject* actor);

// Brush wireframes per actor. The selected actor's list is made afresh on
// every lookup; the others are made once until their entry is dropped.
class BrushPolygonCache {
public:
    const std::vector<Segment>& lookup(const UObject* actor, const UObject* selected);
    void drop(const UObject* actor) { entries_.erase(actor); }
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

private:
    std::unordered_map<const UObject*, std::vector<Segment>> entries_;
};

// Each undirected edge of the model's node polygons once, in first-seen order
// and direction; edges whose pool entries or points leave their arrays are
// skipped.
std::vector<Segment> collectLevelEdges(const UModel* model);

// The outlines of the nodes whose surface is selected (nodes with bad indices
// are skipped).
std::vector<Segment> selectedSurfaceSegments(const UModel* model, const std::set<int32_t>& surfaces);

// The 36 segments of an actor's collision cylinder: top arcs, bottom arcs and
// four uprights.
std::vector<Segment> actorCylinderSegments(const UObject* actor);

// Draws each segment's visible part.
void drawSegments(LineSink& sink, const CameraView& view, const std::vector<Segment>& segments, LineColour colour,
                  float thickness);

} // namespace vc::editor

namespace vc {

struct PathLink {
    editor::Segment segment;
    bool wide = false;
};

// Whether a pawn of the game's usual size may use the link without flying.
bool sizeCheck(const ReachSpec& spec);
// The drawable links of the level: not pruned, both ends set and with property data.
std::vector<PathLink> pathLinks(const ULevel* level);

// The texture an actor shows as its icon in an orthographic pane, or null.
UTexture* actorIconTexture(const UObject* actor);
// Side in pixels of the icon square.
float iconSize(const UTexture* texture, float drawScale, float zoom);

} // namespace vc

namespace vc::editor {

// The links, orthographic or clipped in the perspective pane.
void drawPathLinksOrtho(LineSink& sink, const std::vector<PathLink>& links, const OrthoView& view, ImVec2 corner,
                        ImVec2 size);
void drawPathLinksPerspective(LineSink& sink, const std::vector<PathLink>& links, const CameraView& view);

// The actor's icon centred on p, outlined when selected; false when it has
// none or `glTexture` gives no GL texture for it.
bool drawActorIcon(LineSink& sink, const UObject* actor, ImVec2 p, float zoom, bool selected,
                   const std::function<uint32_t(UTexture*)>& glTexture);

} // namespace vc::editor
