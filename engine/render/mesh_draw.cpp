// Mesh actors drawn as lit triangle lists: the actor's transform, the pose
// and its bounds kept per (actor, mesh, light actor) until the transform,
// animation frame or level of detail changes, material slots from skins and
// the environment map, per-vertex light from the actor light selection and
// volumetric fog, and the lists handed to the actor batches. The lit lists
// are reused while nothing that went into them changed. A Pawn's weapon is
// drawn on the first special face of its mesh.
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/level_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vc {

using vector_ops::cross;
using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace A = offsets::Actor;

namespace {

// This AmbientGlow value makes the glow follow frameTime instead of the byte, so drawMesh never
// marks lists lit with it as reusable.
constexpr uint8_t kPulsingGlow = 255;
// One turn is 65536 angle units, so this is 2 pi / 65536; 16384 units give 1.5708, a quarter turn.
constexpr float kAngleToRadians = 9.58738e-5f;
constexpr uint32_t kEnvironmentMapped = 0x10;
// The texture flags a material slot passes on: unlit and masked.
constexpr uint32_t kSlotFlagMask = polyflags::Unlit | polyflags::Masked;
// Unlit is left out because its effect is already in the vertex colours by the time a list is
// handed on.
constexpr uint32_t kListFlagMask = polyflags::Masked | polyflags::Translucent | polyflags::Modulated;
// Blend kinds of a draw list, each with its own list per slot.
enum BlendKind : uint32_t { Opaque = 0, Translucent = 1, Modulated = 2, Masked = 3, KindCount = 4 };

// The order of the tests is the priority when several flags are set: a triangle both Masked and
// Translucent goes to the Translucent list. The result is also the column in meshListIndex and the
// low bits of a list's key.
BlendKind blendKind(uint32_t flags) {
    if (flags & polyflags::Translucent) return Translucent;
    if (flags & polyflags::Modulated) return Modulated;
    if (flags & polyflags::Masked) return Masked;
    return Opaque;
}

// Loading comes first because the cast result is judged by its frameVertexCount. Null, an object
// that is no UMesh and a mesh without frame vertices all give null, so callers need only one test.
UMesh* usableMesh(UObject* object) {
    if (!object) return nullptr;
    objects::ensureLoaded(object);
    auto* mesh = dynamic_cast<UMesh*>(object);
    return mesh && mesh->frameVertexCount > 0 ? mesh : nullptr;
}

Vector normalized(const Vector& v) {
    return normalizedOrZero(v.X, v.Y, v.Z);
}

// The comparison is exact, with no tolerance, so even a tiny move poses the mesh again. A NaN
// component never equals itself, so such a transform is posed on each draw.
bool sameTransform(const SceneRenderer::MeshTransform& a, const SceneRenderer::MeshTransform& b) {
    auto same = [](const Vector& p, const Vector& q) { return p.X == q.X && p.Y == q.Y && p.Z == q.Z; };
    return same(a.origin, b.origin) && same(a.axisX, b.axisX) && same(a.axisY, b.axisY) && same(a.axisZ, b.axisZ);
}

bool sameColor(const LightRgb& a, const LightRgb& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

bool sameVector(const Vector& a, const Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

// The actor's placement: Location + PrePivot, axes from Rotation (each angle
// its low 16 bits) scaled by DrawScale.
SceneRenderer::MeshTransform actorTransform(const UObject* actor) {
    // Masking to 16 bits wraps negative and oversized angles into one turn: -16384 becomes 49152,
    // or 4.712 radians, and 81920 becomes 16384.
    const Rotator r = readField<Rotator>(actor, A::Rotation);
    auto angle = [](int32_t value) { return float(uint32_t(value) & 0xFFFFu) * kAngleToRadians; };
    const float pitch = angle(r.Pitch), yaw = angle(r.Yaw), roll = angle(r.Roll);
    const float cp = std::cos(pitch), sp = std::sin(pitch);
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const float cr = std::cos(roll), sr = std::sin(roll);
    const float s = readField<float>(actor, A::DrawScale);
    SceneRenderer::MeshTransform t;
    t.origin = readField<Vector>(actor, A::Location) + readField<Vector>(actor, A::PrePivot);
    // The axes carry DrawScale as their length, so they are not unit vectors unless it is 1. With
    // yaw 16384 alone and scale 1 they come out, up to rounding, as X = (0, 1, 0), Y = (-1, 0, 0),
    // Z = (0, 0, 1).
    t.axisX = Vector{cp * cy, cp * sy, sp} * s;
    t.axisY = Vector{cy * sp * sr - sy * cr, sy * sp * sr + cy * cr, -sr * cp} * s;
    t.axisZ = Vector{-(cy * sp * cr + sy * sr), cy * sr - sy * sp * cr, cp * cr} * s;
    return t;
}

// A Pawn's weapon whose third-person mesh can be drawn, or null.
UObject* drawnWeapon(UObject* pawn, UMesh*& weaponMesh) {
    static const Name inventoryName("Inventory");
    UObject* weapon = readField<UObject*>(pawn, offsets::Pawn::Weapon);
    // The Inventory fields are read at that class's offsets.
    if (!weapon || !weapon->values || weapon->pendingKill || !weapon->isAName(inventoryName)) return nullptr;
    // The early return above leaves weaponMesh untouched, so the caller has to start it at null
    // and rely on it only when a weapon is returned.
    weaponMesh = usableMesh(readField<UObject*>(weapon, offsets::Inventory::ThirdPersonMesh));
    return weaponMesh ? weapon : nullptr;
}

} // namespace

// Draws the actor's own mesh first and then, for a Pawn, its weapon. The order matters: the weapon
// is placed on world positions that the first drawMesh call copies into meshOwnerPositions.
void SceneRenderer::drawMeshActor(UObject* actor, const View& view) {
    if (passSeam.drawCall) passSeam.drawCall("drawMeshActor", actor);
    UMesh* mesh = usableMesh(readField<UObject*>(actor, A::Mesh));
    if (!mesh) return;
    // Only the animation sequence and frame come from the owner; transform, skins and light stay
    // the actor's. An owner that is null, has no values or is pending kill falls back to the
    // actor's own animation.
    UObject* animActor = actor;
    if (readBoolField(actor, A::bAnimByOwner)) {
        UObject* owner = readField<UObject*>(actor, A::Owner);
        if (owner && owner->values && !owner->pendingKill) animActor = owner;
    }
    const MeshTransform transform = actorTransform(actor);

    static const Name pawnName("Pawn");
    const auto* lodMesh = dynamic_cast<const ULodMesh*>(mesh);
    UMesh* weaponMesh = nullptr;
    UObject* weapon = lodMesh && !lodMesh->specialFaces.empty() && actor->isAName(pawnName)
                          ? drawnWeapon(actor, weaponMesh)
                          : nullptr;
    // The positions are only wanted to place a weapon on.
    drawMesh(actor, actor, mesh, animActor, transform, view, weapon ? &meshOwnerPositions : nullptr);
    if (!weapon) return;

    // The face's indices pass through the remap table when they lie inside it and are used as they
    // are otherwise. An index beyond the posed vertices ends the call, leaving the body drawn
    // without its weapon.
    const LodSpecialFace& face = lodMesh->specialFaces.front();
    Vector corners[3];
    for (int k = 0; k < 3; ++k) {
        size_t index = face.values[k];
        if (index < lodMesh->remapTable.size()) index = lodMesh->remapTable[index];
        if (index >= meshOwnerPositions.size()) return;
        corners[k] = meshOwnerPositions[index];
    }
    const float thirdPersonScale = readField<float>(weapon, offsets::Inventory::ThirdPersonScale);
    // A scale of zero or less, or NaN, counts as 1, so the weapon never collapses to a point or
    // turns inside out.
    const float k = thirdPersonScale > 0.0f ? thirdPersonScale : 1.0f;
    // Builds a frame from the face: f along the edge from corner 0 to 1, g along the face normal,
    // h across both. Corners (0,0,0), (1,0,0), (0,1,0) give f = (1,0,0), g = (0,0,1), h = (0,-1,0)
    // and an origin of (0, 0.5, 0).
    const Vector f = normalized(corners[1] - corners[0]);
    const Vector g = normalized(cross(f, corners[2] - corners[0]));
    const Vector h = normalized(cross(f, g));
    MeshTransform placed;
    placed.origin = (corners[0] + corners[2]) * 0.5f;
    placed.axisX = f * k;
    placed.axisY = g * k;
    placed.axisZ = h * k;
    // The weapon plays its own animation but is lit as the pawn, which is passed as light actor.
    // As that actor is part of the cache key, this entry stays apart from one where the weapon is
    // lit for itself.
    drawMesh(weapon, actor, weaponMesh, weapon, placed, view, nullptr);
}

// Works in two stages, each with its own reuse test: the pose is kept while transform, animation
// and level of detail match, and the lit lists while the pose and all the lighting inputs match. A
// new pose always leads to new lists in the same call, so the lists never lag behind the positions
// they were made from.
void SceneRenderer::drawMesh(UObject* actor, UObject* lightActor, UMesh* mesh, UObject* animActor,
                             const MeshTransform& transform, const View& view, std::vector<Vector>* outPositions) {
    MeshCacheEntry& entry = meshCacheEntries[MeshCacheKey{actor, mesh, lightActor}];
    entry.actor = actor;
    entry.mesh = mesh;
    entry.lightActor = lightActor;

    // The pose.
    const Name animSequence = readField<Name>(animActor, A::AnimSequence);
    const float animFrame = readField<float>(animActor, A::AnimFrame);
    // Chosen before the reuse test because the level of detail is one of the things compared: a
    // new lodValue forces a new pose even for a mesh standing still.
    MeshLod lod = selectMeshLod(actor, mesh, view);
    const bool poseUnchanged = entry.valid && sameTransform(entry.transform, transform) &&
                               entry.animSequence == animSequence && entry.animFrame == animFrame &&
                               entry.lodValue == lod.lodValue;
    const std::vector<DrawTriangle>* faces = &meshTriangles(mesh);
    if (poseUnchanged) {
        if (entry.hasLodFaces) faces = &entry.lodFaces;
    } else {
        meshPoseCount += 1;
        poseMesh(animActor, mesh, animSequence, animFrame, lod, transform, faces);
        // The bounds must be taken before the swaps below, which leave the entry's previous arrays
        // in the shared scratch vectors for the next pose to reuse.
        const BoundingSphere bounds = boundingSphere(meshWorldPositions);
        entry.boundsCentre = bounds.centre;
        entry.boundsRadius = bounds.radius;
        entry.valid = 1;
        entry.transform = transform;
        entry.animSequence = animSequence;
        entry.animFrame = animFrame;
        entry.lodValue = lod.lodValue;
        entry.positions.swap(meshWorldPositions);
        entry.normals.swap(meshWorldNormals);
        // Faces reduced for the level of detail lie in a scratch list shared by all meshes. They
        // move into the entry, and the pointer must follow, since after the swap the scratch list
        // holds the entry's old faces.
        if (faces == &meshLodFaces) {
            entry.lodFaces.swap(meshLodFaces);
            entry.hasLodFaces = 1;
            faces = &entry.lodFaces;
        } else {
            entry.hasLodFaces = 0;
        }
    }
    // Copied from the entry rather than the scratch vectors, so the caller gets positions for a
    // reused pose too.
    if (outPositions) outPositions->assign(entry.positions.begin(), entry.positions.end());

    // The lighting inputs.
    gatherActorLights(lightActor);
    LightRgb ambient = zoneAmbientColor(zoneActorOf(lightActor));
    const uint8_t glowByte = readField<uint8_t>(actor, A::AmbientGlow);
    // The pulse swings between 0.05 and 0.45 with frameTime. Any other byte is a plain fraction:
    // 51 adds 0.2 to each ambient channel.
    const float glow = glowByte == kPulsingGlow ? 0.25f + 0.2f * float(std::sin(8.0 * frameTime))
                                                : float(glowByte) / 255.0f;
    ambient = {ambient.r + glow, ambient.g + glow, ambient.b + glow};
    const uint32_t styleFlags = styleFlagsOf(readField<uint8_t>(actor, A::Style));
    const float scaleGlow = readField<float>(actor, A::ScaleGlow);
    // The grey level of unlit corners, which ignores lights and zone ambient. A glow byte of 64
    // with ScaleGlow 1 gives 0.25 + 0.5 = 0.75.
    const float unlitBrightness = std::clamp(float(glowByte) / 256.0f + scaleGlow * 0.5f, 0.0f, 1.0f);
    const bool unlit = readBoolField(actor, A::bUnlit);

    // Material slots, then the environment map as slot W.
    const size_t meshTextures = mesh->textures.size();
    // There are at least eight slots because the actor's MultiSkins can fill slots 0 to 7 even
    // when the mesh has fewer textures. A mesh with three textures gets nine entries, with the
    // environment map at index 8.
    const size_t slots = std::max<size_t>(meshTextures, 8);
    UTexture* replacement = overrideTexture();
    meshSlotTextures.resize(slots + 1);
    for (size_t i = 0; i < slots; ++i)
        meshSlotTextures[i] = replacement && i < meshTextures ? replacement : meshSkin(actor, mesh, i);
    meshSlotTextures[slots] = meshEnvironmentMap(actor, mesh, zoneActorOf(actor), levelCache.levelInfo, replacement);
    meshSlotRecords.assign(slots + 1, nullptr);
    meshSlotFlags.assign(slots + 1, 0);
    for (size_t i = 0; i <= slots; ++i) {
        // Records are fetched for the current animation frame on each draw, so a texture moving to
        // a frame with another record fails the comparison below and the lists are rebuilt. A slot
        // without a frame keeps a null record, and its triangles are skipped.
        UTexture* frame = meshSlotTextures[i] ? device->animationFrameOf(meshSlotTextures[i]) : nullptr;
        if (!frame) continue;
        meshSlotRecords[i] = device->textureFor(frame);
        meshSlotFlags[i] = texturePolyFlags(frame) & kSlotFlagMask;
    }

    // The eye is compared because highlights and reflections depend on it. The glow byte needs no
    // test of its own, as it acts only through ambient and unlitBrightness. A new input to the
    // vertex data must be added here and stored below, or stale lists would be drawn.
    if (poseUnchanged && entry.litValid && sameVector(entry.eye, view.eye) && entry.glTextures == meshSlotRecords &&
        entry.slotFlags == meshSlotFlags && entry.styleFlags == styleFlags && entry.unlit == uint8_t(unlit) &&
        entry.scaleGlow == scaleGlow && entry.unlitBrightness == unlitBrightness &&
        sameColor(entry.ambient, ambient) && lightsUnchanged(entry.lights)) {
        submitDrawLists(entry.drawLists, meshBatches);
        return;
    }

    // Rebuild the lit lists.
    meshLitCount += 1;
    // Decides whether the next draw may reuse these lists. A pulsing glow, a light with effect 5
    // or 6, fog, or an environment-mapped triangle met in the loop below each rule it out.
    bool litValid = glowByte != kPulsingGlow;
    for (const SpatialLight& light : actorLightRecords)
        if (light.effect == 5 || light.effect == 6) litValid = false;
    const bool fogOn = view.lightsEnabled && !fogVolumes.empty();
    if (fogOn) litValid = false;

    entry.glTextures = meshSlotRecords;
    entry.slotFlags = meshSlotFlags;
    entry.styleFlags = styleFlags;
    entry.unlit = uint8_t(unlit);
    entry.scaleGlow = scaleGlow;
    entry.unlitBrightness = unlitBrightness;
    entry.ambient = ambient;
    entry.eye = view.eye;
    saveLightSnapshot(entry.lights);
    // Old lists go to the spare pool with their storage.
    for (DrawList& list : entry.drawLists) {
        list.vertices.clear();
        meshSpareLists.push_back(std::move(list));
    }
    entry.drawLists.clear();
    // One cell per slot and blend kind, holding the list's index plus one, with 0 for no list yet.
    // Slot 2 with Masked uses cell 2 * 4 + 3 = 11.
    meshListIndex.assign(KindCount * (slots + 1), 0);
    const std::vector<Vector>& positions = entry.positions;
    const std::vector<Vector>& normals = entry.normals;
    const size_t vertexCount = positions.size();
    meshVertexColors.resize(vertexCount);
    // Colours left from an earlier mesh stay in meshVertexColors; only these marks tell which ones
    // belong to this rebuild.
    meshVertexLit.assign(vertexCount, 0);

    if (fogOn) {
        const PointRegion region = readField<PointRegion>(lightActor, A::Region);
        const int32_t leaf =
            region.leaf >= 0 ? region.leaf : leafAtPoint(readField<Vector>(lightActor, A::Location));
        const std::vector<uint32_t>& stamps = levelCache.leafVisibleStamp;
        const std::vector<int32_t>& counts = levelCache.leafFogLights;
        size_t n = fogVolumes.size();
        // The leaf's count is used only when its stamp matches the current visibility pass, and it
        // then limits the fog to that many volumes from the front of the list. With no leaf or an
        // old stamp, every volume is considered.
        if (leaf >= 0 && size_t(leaf) < stamps.size() && size_t(leaf) < counts.size() &&
            stamps[size_t(leaf)] == visibleStamp)
            n = size_t(std::max(counts[size_t(leaf)], 0));
        meshVertexFog.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i)
            meshVertexFog[i] = volumetricFogAt(positions[i], view, n);
    }

    for (const DrawTriangle& triangle : *faces) {
        uint32_t f = triangle.flags | styleFlags;
        if (f & polyflags::Invisible) continue;
        const int32_t t = triangle.textureIndex;
        if (t < 0 || size_t(t) >= slots) continue;
        // A triangle whose own slot is empty also falls back to the environment map's slot.
        // Without the environment flag it still keeps its own U and V, as the flag alone selects
        // reflected coordinates below.
        const size_t slot = (f & kEnvironmentMapped) || !meshSlotTextures[size_t(t)] ? slots : size_t(t);
        const GLTextureRecord* record = meshSlotRecords[slot];
        if (!record) continue;
        // The casts turn negative indices into huge values, so one comparison per corner rejects
        // both ends of the range.
        if (uint32_t(triangle.vertex[0]) >= vertexCount || uint32_t(triangle.vertex[1]) >= vertexCount ||
            uint32_t(triangle.vertex[2]) >= vertexCount)
            continue;
        // Added only after the slot is settled, so the flags are those of the texture really
        // drawn. They can change the blend kind, which is why it is worked out afterwards.
        f |= meshSlotFlags[slot];
        const bool environment = (f & kEnvironmentMapped) != 0;
        if (environment) litValid = false;
        const bool triangleUnlit = unlit || (f & polyflags::Unlit);
        const bool modulated = (f & polyflags::Modulated) != 0;
        const BlendKind kind = blendKind(f);
        uint32_t& index = meshListIndex[slot * KindCount + kind];
        if (index == 0) {
            if (meshSpareLists.empty()) meshSpareLists.emplace_back();
            DrawList& list = entry.drawLists.emplace_back(std::move(meshSpareLists.back()));
            meshSpareLists.pop_back();
            // The texture id sits above the low eight bits, which hold the blend kind: texture 5
            // with Masked gives 5 * 256 + 3 = 1283.
            list.key = uint64_t(record->glTexture) << 8 | kind;
            list.flags = f & kListFlagMask;
            list.texture = record->glTexture;
            list.translucent = (f & (polyflags::Translucent | polyflags::Modulated)) != 0;
            list.state = BatchState{};
            list.boundsMin = {};
            list.boundsMax = {};
            index = uint32_t(entry.drawLists.size());
        }
        // Looked up again for each triangle, because adding a list can move the others in memory.
        std::vector<SceneVertex>& out = entry.drawLists[index - 1].vertices;
        for (int k = 0; k < 3; ++k) {
            const size_t v = size_t(triangle.vertex[k]);
            const Vector& p = positions[v];
            const Vector& n = normals[v];
            SceneVertex& s = out.emplace_back();
            s.position[0] = p.X;
            s.position[1] = p.Y;
            s.position[2] = p.Z;
            if (environment) {
                // The view ray is mirrored about the normal, and X and Y of the result are mapped
                // from -1..1 to 0..1. Looking straight down at a normal of (0, 0, 1) reflects to
                // (0, 0, 1) and samples the middle, (0.5, 0.5).
                const Vector d = normalized(p - view.eye);
                const Vector r = d - n * (2.0f * dot(d, n));
                s.uv[0] = (1.0f + r.X) * 0.5f;
                s.uv[1] = (1.0f + r.Y) * 0.5f;
            } else {
                s.uv[0] = triangle.U[k] / 256.0f;
                s.uv[1] = triangle.V[k] / 256.0f;
            }
            LightRgb c{1.0f, 1.0f, 1.0f};
            if (modulated) {
                // White whatever the light.
            } else if (triangleUnlit) {
                c = {unlitBrightness, unlitBrightness, unlitBrightness};
            } else {
                // Only lit corners fill the cache, so an unlit triangle
                // sharing the vertex never fixes its colour.
                if (!meshVertexLit[v]) {
                    // Corners sharing a vertex share its colour, so each vertex is lit at most
                    // once per rebuild.
                    meshVertexColors[v] = lightVertex(lightActor, p, n, ambient, &view, scaleGlow);
                    meshVertexLit[v] = 1;
                }
                c = meshVertexColors[v];
            }
            s.color[0] = std::min(c.r, 1.0f);
            s.color[1] = std::min(c.g, 1.0f);
            s.color[2] = std::min(c.b, 1.0f);
            s.color[3] = 1.0f;
            s.normal[2] = 1.0f;
            if (fogOn) {
                const LightRgb& fog = meshVertexFog[v];
                s.fog[0] = fog.r;
                s.fog[1] = fog.g;
                s.fog[2] = fog.b;
            }
        }
    }
    // Stored only now because the triangle loop can still clear it.
    entry.litValid = uint8_t(litValid);
    submitDrawLists(entry.drawLists, meshBatches);
}

// Sums the gathered lights at one vertex, each as a diffuse term plus an optional highlight, faded
// with distance. It relies on gatherActorLights having filled the three parallel light arrays.
// Without a view there is no highlight.
LightRgb SceneRenderer::lightVertex(const UObject* selfActor, const Vector& position, const Vector& normal,
                                    const LightRgb& ambient, const View* view, float scaleGlow) {
    lightVertexCount += 1;
    LightRgb sum;
    // Despite its name this runs from the eye to the vertex, the direction the highlight test
    // below needs.
    const Vector toEye = view ? position - view->eye : Vector{};
    const float eyeDistanceSquared = dot(toEye, toEye);
    const bool highlight = view && eyeDistanceSquared > 0.0f;
    const float inverseEyeDistanceSquared = highlight ? 1.0f / eyeDistanceSquared : 0.0f;
    const size_t count = std::min({actorLights.size(), actorLightRecords.size(), actorLightColors.size()});
    for (size_t i = 0; i < count; ++i) {
        if (actorLights[i] == selfActor) continue;
        const SpatialLight& light = actorLightRecords[i];
        const Vector d = light.location - position;
        const float h = std::sqrt(dot(d, d));
        // Written as a negated test so that NaN is rejected too. Distance zero would break the
        // division below, and from the radius outwards the fade would be zero or negative.
        if (!(h > 0.0f && h < light.radius)) continue;
        const float inverseH = 1.0f / h;
        const float c = dot(d, normal);
        // With the cosine between light and normal, the term is (cosine + 1) squared less 1.5.
        // Facing the light gives 2.5, a cosine of 0.5 gives 0.75, and below about 0.225 nothing is
        // left.
        const float side = c * inverseH + 1.0f;
        float diffuse = std::max(side * side - 1.5f, 0.0f);
        if (highlight) {
            // The light direction mirrored about the normal, against the view ray.
            const Vector q = d - normal * (2.0f * c);
            const float qv = dot(q, toEye);
            if (qv > 0.0f) {
                // This still carries the eye distance as a factor; multiplying by
                // inverseEyeDistanceSquared after squaring removes it. Exact alignment adds 6, and
                // 60 degrees off adds 6 * 0.25 = 1.5.
                const float cosine = qv * inverseH;
                diffuse += 6.0f * cosine * cosine * inverseEyeDistanceSquared;
            }
        }
        // The fade is linear: a vertex facing a light at half its radius gets 2.5 * 0.5 = 1.25
        // from the diffuse term.
        const float weight = diffuse * (1.0f - h / light.radius);
        if (weight > 0.0f) {
            const LightRgb& colour = actorLightColors[i];
            sum = {sum.r + colour.r * weight, sum.g + colour.g * weight, sum.b + colour.b * weight};
        }
    }
    // Only the summed light is scaled by ScaleGlow; ambient is added unscaled. A sum of 0.5 with
    // ScaleGlow 1 and ambient 0.2 gives 0.9.
    const float k = scaleGlow * 1.4f;
    return {std::min(1.0f, sum.r * k + ambient.r), std::min(1.0f, sum.g * k + ambient.g),
            std::min(1.0f, sum.b * k + ambient.b)};
}

// Unlit here means full white, unlike drawMesh, which gives unlit corners the brightness taken
// from glow and ScaleGlow.
LightRgb SceneRenderer::vertexColor(const UObject* selfActor, const Vector& position, const Vector& normal,
                                    const LightRgb& ambient, bool unlit, float scaleGlow, const View* view) {
    if (unlit) return {1.0f, 1.0f, 1.0f};
    return lightVertex(selfActor, position, normal, ambient, view, scaleGlow);
}

// MultiSkins wins for the first eight slots. After that, slot 0 prefers the actor's Skin over the
// mesh's texture, while other slots prefer the mesh's texture and take Skin only when there is
// none. Null means nothing was found.
UTexture* SceneRenderer::meshSkin(UObject* actor, UMesh* mesh, size_t slot) {
    if (slot < 8)
        if (UTexture* skin = loadedTexture(readField<UObject*>(actor, A::MultiSkins, int32_t(slot)))) return skin;
    UTexture* meshTexture = mesh && slot < mesh->textures.size() ? loadedTexture(mesh->textures[slot]) : nullptr;
    if (slot != 0 && meshTexture) return meshTexture;
    if (UTexture* skin = loadedTexture(readField<UObject*>(actor, A::Skin))) return skin;
    return meshTexture;
}

// Tries the actor's Texture, then the map of its zone, then that of the level. Only when all of
// these fail does the mesh itself supply one: the replacement if given, otherwise the skin of its
// last slot that has one.
UTexture* SceneRenderer::meshEnvironmentMap(UObject* actor, UMesh* mesh, UObject* zone, UObject* levelInfo,
                                            UTexture* replacement) {
    static const Name zoneInfoName("ZoneInfo");
    if (UTexture* texture = loadedTexture(readField<UObject*>(actor, A::Texture))) return texture;
    for (UObject* z : {zone, levelInfo}) {
        // A LevelInfo is a ZoneInfo: both keep the map at the same offset.
        if (!z || !z->values || !z->isAName(zoneInfoName)) continue;
        if (UTexture* texture = loadedTexture(readField<UObject*>(z, offsets::ZoneInfo::EnvironmentMap)))
            return texture;
    }
    if (!mesh || mesh->textures.empty()) return nullptr;
    if (replacement) return replacement;
    UTexture* last = nullptr;
    for (size_t i = 0; i < mesh->textures.size(); ++i)
        if (UTexture* skin = meshSkin(actor, mesh, i)) last = skin;
    return last;
}

// Goes through the first count volumes and blends them so that the total nears 1 without passing
// it: two volumes of 0.5 give 0.5 + 0.5 - 0.25 = 0.75. This depends on each colour being capped at
// 1 first. With no volumes the result is black.
LightRgb SceneRenderer::volumetricFogAt(const Vector& position, const View& view, size_t count) const {
    LightRgb acc;
    const size_t n = std::min({count, fogVolumes.size(), fogColors.size()});
    const Vector ray = position - view.eye;
    for (size_t i = 0; i < n; ++i) {
        const float d = 2.0f * fogVolumeDensity(fogVolumes[i], ray);
        if (i > 0 && d == 0.0f) continue;
        const std::array<float, 3>& colour = fogColors[i];
        const LightRgb c{std::min(1.0f, colour[0] * d), std::min(1.0f, colour[1] * d), std::min(1.0f, colour[2] * d)};
        if (i == 0) acc = c;
        else acc = {acc.r + c.r - acc.r * c.r, acc.g + c.g - acc.g * c.g, acc.b + c.b - acc.b * c.b};
    }
    return acc;
}

// Saves what lightsUnchanged compares on a later draw. The light pointers are only tested for
// identity there, never followed.
void SceneRenderer::saveLightSnapshot(LightSnapshot& snapshot) const {
    snapshot.lights.assign(actorLights.begin(), actorLights.end());
    snapshot.records.assign(actorLightRecords.begin(), actorLightRecords.end());
    snapshot.colors.assign(actorLightColors.begin(), actorLightColors.end());
}

// Compares position by position, so the same lights gathered in another order count as a change.
// The sizes are checked first, which keeps the loops below within the snapshot's arrays.
bool SceneRenderer::lightsUnchanged(const LightSnapshot& snapshot) const {
    const size_t n = actorLights.size();
    if (snapshot.lights.size() != n || snapshot.records.size() != actorLightRecords.size() ||
        snapshot.colors.size() != actorLightColors.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (snapshot.lights[i] != actorLights[i]) return false;
    for (size_t i = 0; i < actorLightColors.size(); ++i)
        if (!sameColor(snapshot.colors[i], actorLightColors[i])) return false;
    for (size_t i = 0; i < actorLightRecords.size(); ++i) {
        const SpatialLight& a = snapshot.records[i];
        const SpatialLight& b = actorLightRecords[i];
        // Only these record fields are compared; a further field that comes to affect the lit
        // result would have to be added here.
        if (!sameVector(a.location, b.location) || a.radius != b.radius || a.effect != b.effect ||
            !sameVector(a.spotDirection, b.spotDirection) || a.spotCone != b.spotCone)
            return false;
    }
    return true;
}

} // namespace vc
