/*
 * Runs MESH and MESHMAP command lines against meshes in memory. runMeshCommand picks the group and
 * verb, the handlers that edit a mesh find it by name through findMeshParam, and the parsed values
 * go straight into it. The return value says whether the command was recognised, not whether it
 * worked; bad arguments give a warning or are passed over silently. Order matters: SEQUENCE comes
 * before the NOTIFY that names it, ORIGIN before a SCALE that measures texture LOD, since rotation
 * enters the measure, and SCALE before SETTEXTURE, whose TLOD factor a later measure would
 * overwrite.
 */
#include "editor/assets/mesh_commands.h"

#include "editor/assets/mesh_assets.h"
#include "editor/assets/mesh_import.h"
#include "editor/assets/texture_objects.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>

namespace vc::compiler {
namespace {

// Sine of a rotation value from a table of 16384 steps per turn.
float tableSine(uint32_t angle) {
    // A turn is 65536 units, so dropping two bits leaves 16384 steps and the mask wraps whole
    // turns. Angle 16384 is step 4096, sine 1; -16384 cast to unsigned lands on step 12288, sine
    // -1.
    const uint32_t step = (angle >> 2) & 16383;
    return float(std::sin(2.0 * double(step) * std::numbers::pi / 16384.0));
}

// 16384 units are a quarter turn, which shifts sine to cosine; unsigned overflow wraps to the same
// angle.
float tableCosine(uint32_t angle) {
    return tableSine(angle + 16384);
}

// Up to three numbers separated by commas from the start of the text, each
// as strtod reads it (0 when none starts there): the first always, the
// others only when their comma exists. Returns how many were taken.
int commaNumbers(std::string_view text, double (&values)[3]) {
    // "1,,3" gives 1, 0, 3 and "5" gives just 5. The count is at least 1, even for empty text, and
    // entries past it are left unset.
    int count = 0;
    for (size_t at = 0; count < 3;) {
        values[count++] = parseLeadingDouble(text.substr(at));
        const size_t comma = text.find(',', at);
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return count;
}

// Angle keys as rotation values; with none of them, pitch, yaw and roll
// separated by commas from the start of the text.
void parseRotation(std::string_view text, Rotator& rotation) {
    float pitch = 0.0f, yaw = 0.0f, roll = 0.0f;
    const bool hasPitch = parseFloat(text, "PITCH=", pitch);
    const bool hasYaw = parseFloat(text, "YAW=", yaw);
    const bool hasRoll = parseFloat(text, "ROLL=", roll);
    // One angle key is enough to rule out the comma form, and angles without a key keep their
    // value.
    if (hasPitch || hasYaw || hasRoll) {
        if (hasPitch) rotation.Pitch = meshRotationUnits(double(pitch));
        if (hasYaw) rotation.Yaw = meshRotationUnits(double(yaw));
        if (hasRoll) rotation.Roll = meshRotationUnits(double(roll));
        return;
    }
    double values[3];
    int32_t* angles[3] = {&rotation.Pitch, &rotation.Yaw, &rotation.Roll};
    // Because the first number is taken in every case, text with neither keys nor a leading number
    // sets the pitch to 0.
    const int given = commaNumbers(text, values);
    for (int i = 0; i < given; ++i)
        *angles[i] = meshRotationUnits(values[i]);
}

// Removes frames start to start + count - 1 from the vertex list. With 10 vertices per frame,
// STARTFRAME=2 and NUMFRAMES=3 erase vertices 20 to 49. Requests that don't fit the mesh change
// nothing and log nothing.
void dropFrames(std::string_view text) {
    UMesh* mesh = findMeshParam(text, "MESH=");
    int32_t start = 0, count = 0;
    const bool given = parseInt(text, "STARTFRAME=", start) && parseInt(text, "NUMFRAMES=", count);
    if (!mesh || !given || start < 0 || count < 0) return;
    // In 64 bits: no sum or product of two 32-bit values wraps.
    const int64_t end = int64_t(start) + count;
    const int64_t perFrame = mesh->frameVertexCount;
    // The frame test comes first and bounds `end`, and the sign test comes before the cast to
    // unsigned. The size test is separate because the vertex list may be shorter than the frame
    // count implies.
    if (end > mesh->frameCount || perFrame < 0 || uint64_t(end * perFrame) > mesh->vertices.size()) return;
    mesh->vertices.erase(mesh->vertices.begin() + start * perFrame, mesh->vertices.begin() + end * perFrame);
    mesh->frameCount -= count;
}

void setLodParams(const AssetContext& context, std::string_view text) {
    UMesh* found = findMeshParam(text, "MESH=");
    if (!found) {
        context.log("Warning: Bad MESH LODPARAMS");
        return;
    }
    auto* mesh = dynamic_cast<ULodMesh*>(found);
    if (!mesh) {
        context.log("Warning: Need a LOD mesh (MLOD=1) for these LODPARAMS.");
        return;
    }
    // Read as a signed number so that a negative MINVERTS is caught below, before it goes back
    // into the unsigned field.
    int32_t minVerts = int32_t(mesh->lodMinVerts);
    parseInt(text, "MINVERTS=", minVerts);
    parseFloat(text, "STRENGTH=", mesh->lodStrength);
    parseFloat(text, "MORPH=", mesh->lodMorph);
    parseFloat(text, "HYSTERESIS=", mesh->lodHysteresis);
    parseFloat(text, "ZDISP=", mesh->lodZDisp);
    // Written as a negated range test so that NaN, which fails both comparisons, is reset as well.
    if (!(mesh->lodMorph >= 0.0f && mesh->lodMorph <= 1.0f)) {
        mesh->lodMorph = 0.0f;
        context.log("Warning: Bad LOD MORPH supplied.");
    }
    // The check also covers a stored value when MINVERTS is absent. The replacement never exceeds
    // the mesh: 10 normally, but 6 for a mesh with 6 vertices per frame.
    if (minVerts < 0 || minVerts > mesh->frameVertexCount) {
        minVerts = std::min(mesh->frameVertexCount, 10);
        context.log("Warning: Bad LOD MINVERTS supplied.");
    }
    mesh->lodMinVerts = uint32_t(minVerts);
    if (mesh->lodStrength < 0.00001f) mesh->lodStrength = 0.0f;
}

void setOrigin(const AssetContext& context, std::string_view text) {
    UMesh* mesh = findMeshParam(text, "MESH=");
    if (!mesh) {
        context.log("Warning: Bad MESH ORIGIN");
        return;
    }
    parseVectorParams(text, mesh->origin);
    parseRotation(text, mesh->rotation);
}

void setBoundingBox(const AssetContext& context, std::string_view text) {
    UMesh* mesh = findMeshParam(text, "MESH=");
    if (!mesh) {
        context.log("Warning: Bad MESH Bounding Box");
        return;
    }
    // Sides without a key keep their present value, so a partial command adjusts the existing mesh
    // box; the result then replaces both boxes.
    parseFloat(text, "XMIN=", mesh->meshBox.min.X);
    parseFloat(text, "YMIN=", mesh->meshBox.min.Y);
    parseFloat(text, "ZMIN=", mesh->meshBox.min.Z);
    parseFloat(text, "XMAX=", mesh->meshBox.max.X);
    parseFloat(text, "YMAX=", mesh->meshBox.max.Y);
    parseFloat(text, "ZMAX=", mesh->meshBox.max.Z);
    mesh->boundingBox = mesh->meshBox;
}

void setSequence(const AssetContext& context, std::string_view text) {
    UMesh* mesh = findMeshParam(text, "MESH=");
    if (!mesh) {
        context.log("Warning: Bad MESH SEQUENCE");
        return;
    }
    std::string name;
    MeshSequence sequence;
    // A missing name, start or count drops the command without a warning, unlike a missing mesh.
    if (!parseString(text, "SEQ=", name) || !parseInt(text, "STARTFRAME=", sequence.startFrame) ||
        !parseInt(text, "NUMFRAMES=", sequence.frameCount))
        return;
    sequence.name = Name::intern(name);
    sequence.rate = 30.0f;
    parseFloat(text, "RATE=", sequence.rate);
    if (std::string group; parseString(text, "GROUP=", group)) sequence.group = Name::intern(group);
    // A sequence of the same name is replaced whole at its old position. The new one has no
    // notifies yet, so those added to the old one are lost and NOTIFY commands have to follow.
    for (MeshSequence& existing : mesh->sequences)
        if (existing.name == sequence.name) {
            existing = std::move(sequence);
            return;
        }
    mesh->sequences.push_back(std::move(sequence));
}

void addNotify(const AssetContext& context, std::string_view text) {
    UMesh* mesh = findMeshParam(text, "MESH=");
    std::string sequenceName, function;
    float time = 0.0f;
    if (mesh && parseString(text, "SEQ=", sequenceName) && parseFloat(text, "TIME=", time) &&
        parseString(text, "FUNCTION=", function)) {
        const Name name = Name::intern(sequenceName);
        for (MeshSequence& sequence : mesh->sequences)
            if (sequence.name == name) {
                // Notifies are kept in command order, not sorted by time, and a repeated command
                // adds a second entry.
                sequence.notifies.push_back({time, Name::intern(function)});
                return;
            }
    }
    context.log("Warning: Bad MESH NOTIFY");
}

void scaleMesh(const AssetContext& context, std::string_view text) {
    UMesh* mesh = findMeshParam(text, "MESHMAP=");
    if (!mesh) {
        context.log("Warning: Missing meshmap");
        return;
    }
    // Starts from zero rather than from the mesh's present scale, so with keys an axis left out
    // becomes 0: X=2 alone gives (2, 0, 0).
    Vector scale{0.0f, 0.0f, 0.0f};
    parseVectorParams(text, scale);
    mesh->scale = scale;
    if (auto* lodMesh = dynamic_cast<ULodMesh*>(mesh)) {
        // Absolute values let a mirrored axis count by its size. A sphere radius of 64 with scale
        // (0.1, 0.1, -0.2) gives 64 / 128 * 0.2 = 0.1.
        const float largest = std::max({std::fabs(scale.X), std::fabs(scale.Y), std::fabs(scale.Z)});
        lodMesh->sizeFactor = (mesh->meshSphere.W * 0.0078125f) * largest;
    }
    // Runs after the new scale is stored, because the measure reads it from the mesh.
    if (packageUsesMeasuredTextureLod(context.package)) measureTextureLod(*mesh);
}

UObject* findTexture(const std::string& name) {
    UClass* textureClass = findTextureClass();
    if (!textureClass) return nullptr;
    // A dotted name is looked up as a path; a bare name takes the first live texture of that name
    // in the object list, whatever package holds it.
    if (name.find('.') != std::string::npos) return objects::findObject(name, textureClass);
    for (UObject* object : objects::allObjects())
        if (object && !object->pendingKill && object->objectClass &&
            equalsIgnoreCase(object->name.toString(), name) && object->isA(textureClass))
            return object;
    return nullptr;
}

void setTexture(const AssetContext& context, std::string_view text) {
    UMesh* mesh = findMeshParam(text, "MESHMAP=");
    std::string textureName;
    UObject* texture = parseString(text, "TEXTURE=", textureName) ? findTexture(textureName) : nullptr;
    int32_t number = 0;
    // The slot has to exist already: this command fills texture slots but never adds any.
    if (mesh && texture && parseInt(text, "NUM=", number) && number >= 0 &&
        size_t(number) < mesh->textures.size()) {
        mesh->textures[size_t(number)] = texture;
        float lodFactor = 1.0f;
        parseFloat(text, "TLOD=", lodFactor);
        // The factor multiplies what is there, so repeating the command compounds it: 2 with
        // TLOD=0.5 becomes 1, then 0.5. The size test is needed because the two lists can differ
        // in length.
        if (size_t(number) < mesh->textureLod.size()) mesh->textureLod[size_t(number)] *= lodFactor;
        return;
    }
    context.log("Warning: Missing meshmap, texture, or num (" + std::string(text) + ")");
}

} // namespace

bool runMeshCommand(const AssetContext& context, const std::string& line) {
    std::string_view view = line;
    if (parseCommand(view, "MESHMAP")) {
        // Accepted without any effect, so that scripts containing it are not treated as unknown
        // commands.
        if (parseCommand(view, "NEW")) return true;
        if (parseCommand(view, "SCALE")) {
            scaleMesh(context, view);
            return true;
        }
        if (parseCommand(view, "SETTEXTURE")) {
            setTexture(context, view);
            return true;
        }
        return false;
    }
    if (parseCommand(view, "MESH")) return runMeshSubcommand(context, view);
    return false;
}

bool runMeshSubcommand(const AssetContext& context, std::string_view text) {
    if (parseCommand(text, "IMPORT")) {
        MeshImportParams params;
        if (parseMeshImport(text, params))
            importMesh(context, params);
        else
            context.log("Warning: Bad MESH IMPORT");
    } else if (parseCommand(text, "DROPFRAMES")) {
        dropFrames(text);
    } else if (parseCommand(text, "LODPARAMS")) {
        setLodParams(context, text);
    } else if (parseCommand(text, "ORIGIN")) {
        setOrigin(context, text);
    } else if (parseCommand(text, "BOUNDINGBOX")) {
        setBoundingBox(context, text);
    } else if (parseCommand(text, "SEQUENCE")) {
        setSequence(context, text);
    } else if (parseCommand(text, "NOTIFY")) {
        addNotify(context, text);
    } else {
        return false;
    }
    return true;
}

UMesh* findMeshParam(std::string_view text, std::string_view key) {
    std::string value;
    if (!parseString(text, key, value)) return nullptr;
    // Names compare in any case.
    const Name name = Name::intern(value);
    // Brings in exports of this name first, so that the scan of the object list below can find
    // them.
    objects::loadExportsNamed(name);
    UMesh* best = nullptr;
    std::tuple<uint64_t, int32_t, uint32_t> bestKey;
    for (UObject* object : objects::allObjects()) {
        if (!object || object->name != name) continue;
        auto* mesh = dynamic_cast<UMesh*>(object);
        if (!mesh || mesh->pendingKill) continue;
        // Several meshes may share the name. The smallest key wins: earliest linker, then lowest
        // export index, then lowest object index. Meshes without a linker get the largest first
        // part and so lose to those that have one.
        const std::tuple<uint64_t, int32_t, uint32_t> key{mesh->linker ? mesh->linker->sequence
                                                                       : std::numeric_limits<uint64_t>::max(),
                                                          mesh->linker ? mesh->exportIndex : 0, mesh->index};
        if (!best || key < bestKey) {
            best = mesh;
            bestKey = key;
        }
    }
    objects::ensureLoaded(best);
    return best;
}

void parseVectorParams(std::string_view text, Vector& vector) {
    const bool x = parseFloat(text, "X=", vector.X);
    const bool y = parseFloat(text, "Y=", vector.Y);
    const bool z = parseFloat(text, "Z=", vector.Z);
    // Components without a key keep the caller's value, which is why callers set their defaults
    // beforehand. The comma form is tried only when no key is present.
    if (x || y || z) return;
    double values[3];
    float* components[3] = {&vector.X, &vector.Y, &vector.Z};
    const int given = commaNumbers(text, values);
    for (int i = 0; i < given; ++i)
        *components[i] = float(values[i]);
}

// Replaces a with a times the transpose of b. The product is built apart because each row of a is
// still being read while its new values are computed. Sums are formed in double and rounded to
// float once per element, so regrouping them can change the last bits.
void multiplyMatrix3Transposed(float a[3][3], const float b[3][3]) {
    float product[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            product[r][c] = float((double(a[r][0]) * double(b[c][0]) + double(a[r][1]) * double(b[c][1])) +
                                  double(a[r][2]) * double(b[c][2]));
    std::copy(&product[0][0], &product[0][0] + 9, &a[0][0]);
}

// Converts an angle of 256 per turn to 65536 per turn: 64 becomes 16384, a quarter turn. NaN and
// values beyond the int32_t range are handled before the cast, which would be undefined for them;
// the rest round to the nearest integer.
int32_t meshRotationUnits(double angle) {
    const double units = angle * 256.0;
    if (std::isnan(units)) return 0;
    if (units >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (units <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(std::nearbyint(units));
}

// Sets each textureLod entry to the average, over the triangle edges using that texture in all
// frames, of edge length after scale and rotation divided by length in texels. The origin plays no
// part, since edges are differences of points.
void measureTextureLod(UMesh& mesh) {
    const uint32_t yaw = uint32_t(mesh.rotation.Yaw), pitch = uint32_t(mesh.rotation.Pitch),
                   roll = uint32_t(mesh.rotation.Roll);
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float sy = tableSine(yaw), cy = tableCosine(yaw);
    const float sp = tableSine(pitch), cp = tableCosine(pitch);
    const float sr = tableSine(roll), cr = tableCosine(roll);
    const float yawMatrix[3][3] = {{cy, sy, 0}, {-sy, cy, 0}, {0, 0, 1}};
    const float pitchMatrix[3][3] = {{cp, 0, sp}, {0, 1, 0}, {-sp, 0, cp}};
    const float rollMatrix[3][3] = {{1, 0, 0}, {0, cr, -sr}, {0, sr, cr}};
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    multiplyMatrix3Transposed(m, yawMatrix);
    multiplyMatrix3Transposed(m, pitchMatrix);
    multiplyMatrix3Transposed(m, rollMatrix);
    multiplyMatrix3Transposed(m, identity);
    const float scale[3] = {mesh.scale.X, mesh.scale.Y, mesh.scale.Z};
    // Scaling the columns applies the scale to an edge before the rotation, along the mesh's own
    // axes.
    for (auto& row : m)
        for (int c = 0; c < 3; ++c)
            row[c] *= scale[c];

    const size_t slots = mesh.textureLod.size();
    std::vector<float> sums(slots, 0.0f), counts(slots, 0.0f);
    const size_t perFrame = size_t(std::max(mesh.frameVertexCount, 0));
    size_t frames = size_t(std::max(mesh.frameCount, 0));
    // A package's frame count is taken as stored: a frame that starts past the vertices adds nothing.
    // With no vertices per frame every frame would repeat the first one's edges: one pass measures them.
    frames = perFrame > 0 ? std::min(frames, (mesh.vertices.size() + perFrame - 1) / perFrame)
                          : std::min<size_t>(frames, 1);
    // The frame count was rounded up, so 25 vertices at 10 per frame give three passes; the index
    // test below skips triangles that reach past the end of the partial frame.
    for (size_t f = 0; f < frames; ++f) {
        const size_t base = f * perFrame;
        for (const MeshTriangle& triangle : mesh.triangles) {
            const int32_t texture = triangle.textureIndex;
            if (texture < 0 || size_t(texture) >= slots) continue;
            if (base + std::max({triangle.vertex[0], triangle.vertex[1], triangle.vertex[2]}) >=
                mesh.vertices.size())
                continue;
            static constexpr int edges[3][2] = {{0, 2}, {1, 0}, {2, 1}};
            for (const auto& edge : edges) {
                const Vector& p = mesh.vertices[base + triangle.vertex[edge[0]]];
                const Vector& q = mesh.vertices[base + triangle.vertex[edge[1]]];
                const float e[3] = {p.X - q.X, p.Y - q.Y, p.Z - q.Z};
                float world[3];
                for (int r = 0; r < 3; ++r)
                    world[r] = float((double(e[0]) * double(m[r][0]) + double(e[1]) * double(m[r][1])) +
                                     double(e[2]) * double(m[r][2]));
                const float length =
                    float(std::sqrt((double(world[0]) * world[0] + double(world[1]) * world[1]) +
                                    double(world[2]) * world[2]));
                const int du = int(triangle.tex[edge[0]].U) - int(triangle.tex[edge[1]].U);
                const int dv = int(triangle.tex[edge[0]].V) - int(triangle.tex[edge[1]].V);
                const float texels = float(std::sqrt(double(du * du + dv * dv)));
                // The added 1 keeps the division defined when both ends share texture coordinates.
                // An edge of length 30 spanning 3 by 4 texels adds 30 / (5 + 1) = 5.
                sums[size_t(texture)] =
                    float(double(length) / (double(texels) + 1.0) + double(sums[size_t(texture)]));
                counts[size_t(texture)] += 1.0f;
            }
        }
    }
    // The added 0.01 gives a slot without triangles 0 instead of 0 / 0, and lowers the others
    // slightly: three edges summing to 15 give 15 / 3.01, about 4.98.
    for (size_t t = 0; t < slots; ++t)
        mesh.textureLod[t] = float(double(sums[t]) / (double(counts[t]) + 0.01));
}

} // namespace vc::compiler
