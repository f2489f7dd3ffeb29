// Native data of vertex-animated meshes (both directions) and the pose
// operations: sequence lookup, frame blending, tweening and placement.

#include "engine/core/linker.h"
#include "engine/core/package_reader.h"
#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vc {

namespace {

// Stored entry sizes in bytes. The "Smallest" ones count each name and compact value as one byte:
// a sequence is name 1, group 1, start frame 4, frame count 4, an empty notify count 1 and rate 4,
// so 15. They are used to refuse a count that the remaining data cannot hold, so they must not
// exceed what an entry really takes.
constexpr size_t PackedVertexSize = 4;
constexpr size_t WideVertexSize = 8;
// Three 16-bit vertex indices, three U and V byte pairs, the flags and the texture index: 20
// bytes.
constexpr size_t TriangleSize = 6 + 6 + 4 + 4;
constexpr size_t SmallestSequence = 1 + 1 + 4 + 4 + 1 + 4;
constexpr size_t SmallestNotify = 4 + 1;
constexpr size_t ConnectionSize = 8;
constexpr size_t BoxSize = 25;
constexpr size_t SphereSize = 16;

size_t readMeshCount(PackageReader& reader, size_t minEntrySize) {
    // Mesh lists differ from other lists only in the text thrown for a negative count.
    return readCount(reader, minEntrySize, NegativeInMesh);
}

// A lazy array: the absolute file offset of its end, then the count and the
// entries; the reader must end exactly there.
template <typename Read> void readLazy(PackageReader& reader, size_t minEntrySize, Read read) {
    uint32_t end = reader.readU32();
    size_t count = readMeshCount(reader, minEntrySize);
    // The callback gets the end offset before an entry is read, because readVertices has to tell
    // its entry form from it.
    read(count, end);
    // An entry size that does not match the data is caught here, instead of shifting every field
    // read after the array.
    if (reader.tell() != end) throw std::runtime_error("unexpected lazy array size in mesh");
}

// Counterpart of readLazy. The end is an absolute file offset, which is not known while the
// entries are being written, so its place is reserved first and filled through a fixup.
template <typename Write> void writeLazy(PackageWriter& package, Writer& out, size_t count, Write write) {
    size_t endField = package.reserveI32(out);
    out.writeCompactIndex(int32_t(count));
    // The entries go out before the fixup is registered, since the field has to hold the offset
    // just past the last of them.
    write();
    package.addOffsetFixup(out, endField);
}

// Rounded and clamped to a signed field, so that a writer never converts a
// float that does not fit.
int32_t toField(float value, int32_t low, int32_t high) {
    // NaN fails every comparison, so the negated test catches it together with values below the
    // range. With the negative lower bounds used in this file both end up as `low`.
    if (!(value >= float(low))) return value > 0.0f ? high : low;
    if (value >= float(high)) return high;
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The range checks above come
    // first because the result of lround must fit the field.
    return int32_t(std::lround(value));
}

// Each field is shifted to the top of the word, so that the signed right shift drops the
// neighbouring fields and repeats the sign bit. For the word 0x7FF, X becomes 0xFFE00000 and then
// -1, while Y and Z are 0.
Vector unpackVertex(uint32_t word) {
    // Signed 11, 11 and 10 bit fields.
    int32_t x = int32_t(word << 21) >> 21;
    // Y sits in bits 11 to 21. Shifting left by 10 pushes Z out at the top, and shifting right by
    // 21 drops X at the bottom.
    int32_t y = int32_t(word << 10) >> 21;
    int32_t z = int32_t(word) >> 22;
    return {float(x), float(y), float(z)};
}

// Inverse of unpackVertex for whole numbers in range; other values are rounded and clamped. The
// masks cut off the repeated sign bits, which would otherwise overwrite the fields above. For (-1,
// 2, -1) the parts are 0x7FF, 0x1000 and 0xFFC00000, together 0xFFC017FF.
uint32_t packVertex(const Vector& v) {
    uint32_t x = uint32_t(toField(v.X, -1024, 1023)) & 0x7FF;
    uint32_t y = uint32_t(toField(v.Y, -1024, 1023)) & 0x7FF;
    uint32_t z = uint32_t(toField(v.Z, -512, 511)) & 0x3FF;
    return x | y << 11 | z << 22;
}

// Loads the vertices in either stored form and remembers the form in wideVertices, so that
// writeVertices can produce the same one. Ten vertices whose end lies 40 bytes ahead are packed;
// any other distance is taken as wide, and readLazy then throws unless it was 80.
void readVertices(PackageReader& reader, UMesh& mesh) {
    readLazy(reader, PackedVertexSize, [&](size_t count, uint32_t end) {
        // The form shows in the stored end: four bytes per vertex means packed words.
        mesh.wideVertices = count > 0 && uint64_t(end) != uint64_t(reader.tell()) + count * PackedVertexSize;
        // readLazy has only checked the count against four bytes per vertex. The wide form needs
        // eight, so it is checked again before the list is sized.
        if (mesh.wideVertices) requireEntries(reader, count, WideVertexSize);
        mesh.vertices.resize(count);
        for (Vector& v : mesh.vertices) {
            if (mesh.wideVertices) {
                v.X = float(int16_t(reader.readU16()));
                v.Y = float(int16_t(reader.readU16()));
                v.Z = float(int16_t(reader.readU16()));
                // The fourth 16-bit value is not kept, but it must be consumed to reach the next
                // vertex. The writer puts 0 there.
                reader.readU16();
            } else {
                v = unpackVertex(reader.readU32());
            }
        }
    });
}

// Follows the form flagged in the mesh, which also sets the range: wide vertices clamp to 16 bits
// per axis, packed ones to 11, 11 and 10 bits. Fractions are lost in both.
void writeVertices(PackageWriter& package, Writer& out, const UMesh& mesh) {
    writeLazy(package, out, mesh.vertices.size(), [&] {
        for (const Vector& v : mesh.vertices) {
            if (mesh.wideVertices) {
                out.writeU16(uint16_t(toField(v.X, INT16_MIN, INT16_MAX)));
                out.writeU16(uint16_t(toField(v.Y, INT16_MIN, INT16_MAX)));
                out.writeU16(uint16_t(toField(v.Z, INT16_MIN, INT16_MAX)));
                out.writeU16(0);
            } else {
                out.writeU32(packVertex(v));
            }
        }
    });
}

void readSequence(PackageReader& reader, Linker& linker, MeshSequence& sequence) {
    sequence.name = linker.readName(reader);
    sequence.group = linker.readName(reader);
    sequence.startFrame = reader.readI32();
    sequence.frameCount = reader.readI32();
    readList(
        reader, sequence.notifies, SmallestNotify,
        [&](MeshNotify& notify) {
            notify.time = reader.readFloat();
            notify.function = linker.readName(reader);
        },
        NegativeInMesh);
    sequence.rate = reader.readFloat();
    // Notifies are held in time order. The stable sort leaves those with equal times in file
    // order, and a mesh written later has them in this sorted order.
    std::stable_sort(sequence.notifies.begin(), sequence.notifies.end(),
                     [](const MeshNotify& a, const MeshNotify& b) { return a.time < b.time; });
}

// Whether frame `frame` (vertices frame × n to frame × n + n − 1) is held.
bool frameHeld(const std::vector<Vector>& vertices, int64_t frame, int64_t n) {
    // With 4 vertices per frame and 12 held, frame 2 ends at 12 and is held, while frame 3 would
    // end at 16 and is not. The product is taken in 64 bits so that a large stored frame number
    // cannot wrap. When n is 0, every frame from 0 up counts as held.
    return frame >= 0 && (frame + 1) * n <= int64_t(vertices.size());
}

// The vertices per frame the pose operations use. A stored count far beyond
// the vertex list would only size an all-zero pose, so it is bounded: such a
// mesh still gets a zero pose, just not one of billions of vertices.
int64_t poseVertexCount(const UMesh& mesh) {
    constexpr int64_t Slack = 65536;
    // A negative stored count becomes 0. With 100 vertices held, a stored count of 1000000 becomes
    // 65636.
    return std::clamp<int64_t>(mesh.frameVertexCount, 0, int64_t(mesh.vertices.size()) + Slack);
}

} // namespace

// The order of the reads is the file layout, and writeMeshData repeats it field by field, so the
// two must change together. Arrays read with readLazy carry an end offset in the file; those read
// with readList have only a count.
void UMesh::load(PackageReader& reader, Linker& linker) {
    UPrimitive::load(reader, linker);
    readVertices(reader, *this);
    readLazy(reader, TriangleSize, [&](size_t count, uint32_t) {
        triangles.resize(count);
        for (MeshTriangle& triangle : triangles) {
            for (uint16_t& vertex : triangle.vertex)
                vertex = reader.readU16();
            for (auto& tex : triangle.tex) {
                tex.U = reader.readU8();
                tex.V = reader.readU8();
            }
            triangle.flags = reader.readU32();
            triangle.textureIndex = reader.readI32();
        }
    });
    readList(
        reader, sequences, SmallestSequence,
        [&](MeshSequence& sequence) { readSequence(reader, linker, sequence); }, NegativeInMesh);
    readLazy(reader, ConnectionSize, [&](size_t count, uint32_t) {
        connections.resize(count);
        for (MeshConnection& connection : connections) {
            connection.triangleCount = reader.readI32();
            connection.firstLink = reader.readI32();
        }
    });
    meshBox = readBox(reader);
    meshSphere = readSphere(reader);
    readLazy(reader, 4, [&](size_t count, uint32_t) {
        vertexLinks.resize(count);
        for (int32_t& link : vertexLinks)
            link = reader.readI32();
    });
    // A reference takes at least one byte, which is all the count can be checked against.
    readList(
        reader, textures, 1, [&](UObject*& texture) { texture = linker.readObject(reader); }, NegativeInMesh);
    readList(
        reader, frameBoxes, BoxSize, [&](Box& box) { box = readBox(reader); }, NegativeInMesh);
    readList(
        reader, frameSpheres, SphereSize, [&](Sphere& sphere) { sphere = readSphere(reader); },
        NegativeInMesh);
    // Held as stored, even when it does not fit the vertex list. The pose operations go through
    // poseVertexCount instead of using it directly.
    frameVertexCount = reader.readI32();
    frameCount = reader.readI32();
    flagWords[0] = reader.readU32();
    flagWords[1] = reader.readU32();
    scale = readVector(reader);
    origin = readVector(reader);
    rotation.Pitch = reader.readI32();
    rotation.Yaw = reader.readI32();
    rotation.Roll = reader.readI32();
    trailingValues[0] = reader.readI32();
    trailingValues[1] = reader.readI32();
    readList(
        reader, textureLod, 4, [&](float& factor) { factor = reader.readFloat(); }, NegativeInMesh);
}

// Writes what UMesh::load reads, in the same order. The `triangles` switch only changes which list
// is written: the array itself, with its end offset and count, is present either way, as the
// reader expects it.
void writeMeshData(PackageWriter& package, Writer& out, const UMesh& mesh, bool triangles) {
    writePrimitiveData(package, out, mesh);
    writeVertices(package, out, mesh);
    // The empty list is static so that both branches below are lists of the same type and
    // `written` can refer to one of them without copying the mesh's triangles.
    static const std::vector<MeshTriangle> none;
    const std::vector<MeshTriangle>& written = triangles ? mesh.triangles : none;
    writeLazy(package, out, written.size(), [&] {
        for (const MeshTriangle& triangle : written) {
            for (uint16_t vertex : triangle.vertex)
                out.writeU16(vertex);
            for (const auto& tex : triangle.tex) {
                out.writeU8(tex.U);
                out.writeU8(tex.V);
            }
            out.writeU32(triangle.flags);
            out.writeI32(triangle.textureIndex);
        }
    });
    writeList(out, mesh.sequences, [&](const MeshSequence& sequence) {
        package.writeName(out, sequence.name);
        package.writeName(out, sequence.group);
        out.writeI32(sequence.startFrame);
        out.writeI32(sequence.frameCount);
        // The notifies are nested between the frame count and the rate, matching readSequence.
        writeList(out, sequence.notifies, [&](const MeshNotify& notify) {
            out.writeFloat(notify.time);
            package.writeName(out, notify.function);
        });
        out.writeFloat(sequence.rate);
    });
    writeLazy(package, out, mesh.connections.size(), [&] {
        for (const MeshConnection& connection : mesh.connections) {
            out.writeI32(connection.triangleCount);
            out.writeI32(connection.firstLink);
        }
    });
    writeBox(out, mesh.meshBox);
    writeSphere(out, mesh.meshSphere);
    writeLazy(package, out, mesh.vertexLinks.size(), [&] {
        for (int32_t link : mesh.vertexLinks)
            out.writeI32(link);
    });
    writeList(out, mesh.textures, [&](UObject* texture) { package.writeObjectRef(out, texture); });
    writeList(out, mesh.frameBoxes, [&](const Box& box) { writeBox(out, box); });
    writeList(out, mesh.frameSpheres, [&](const Sphere& sphere) { writeSphere(out, sphere); });
    out.writeI32(mesh.frameVertexCount);
    out.writeI32(mesh.frameCount);
    out.writeU32(mesh.flagWords[0]);
    out.writeU32(mesh.flagWords[1]);
    writeVector(out, mesh.scale);
    writeVector(out, mesh.origin);
    out.writeI32(mesh.rotation.Pitch);
    out.writeI32(mesh.rotation.Yaw);
    out.writeI32(mesh.rotation.Roll);
    out.writeI32(mesh.trailingValues[0]);
    out.writeI32(mesh.trailingValues[1]);
    writeList(out, mesh.textureLod, [&](float factor) { out.writeFloat(factor); });
}

// Unlike the lazy arrays this list has no end offset in front, so the only guard is that two bytes
// per entry must remain.
std::vector<uint16_t> readMeshWordArray(PackageReader& reader) {
    std::vector<uint16_t> words(readMeshCount(reader, 2));
    for (uint16_t& word : words)
        word = reader.readU16();
    return words;
}

void writeMeshWordArray(Writer& out, const std::vector<uint16_t>& words) {
    writeList(out, words, [&](uint16_t word) { out.writeU16(word); });
}

// Converts the stored triangles to the form used for drawing, one for one and in the same order,
// so an index into the result is also an index into `triangles`. Vertex and texture indices are
// copied as stored.
std::vector<DrawTriangle> UMesh::buildTriangles() const {
    std::vector<DrawTriangle> out(triangles.size());
    for (size_t i = 0; i < triangles.size(); ++i) {
        const MeshTriangle& stored = triangles[i];
        DrawTriangle& drawn = out[i];
        for (int k = 0; k < 3; ++k) {
            drawn.vertex[k] = stored.vertex[k];
            drawn.U[k] = stored.tex[k].U;
            drawn.V[k] = stored.tex[k].V;
        }
        drawn.flags = stored.flags;
        drawn.textureIndex = stored.textureIndex;
    }
    return out;
}

// Searches in stored order, so the first of several sequences with the same name wins. The pointer
// leads into `sequences` and holds only as long as that list is not changed. A null result is
// valid input for decodeFrame, which then uses frame 0.
const MeshSequence* UMesh::findSequence(Name name) const {
    for (const MeshSequence& sequence : sequences)
        if (sequence.name == name) return &sequence;
    return nullptr;
}

// Maps a position, where 1 is one full pass, to two neighbouring frames and blends them. With
// start frame 20, 10 frames and position 0.25, t is 2.5, so the result lies halfway between frames
// 22 and 23. Returns false, with an all-zero pose, when the mesh does not hold even one frame.
bool UMesh::decodeFrame(const MeshSequence* sequence, std::vector<Vector>& out, float position) const {
    const int64_t n = poseVertexCount(*this);
    out.resize(size_t(n));
    // Without a sequence, or with one that has no frames, the pose is the single frame 0. The
    // count of 1 also keeps the divisions below valid.
    int64_t count = 1;
    int64_t start = 0;
    if (sequence && sequence->frameCount > 0) {
        count = sequence->frameCount;
        start = sequence->startFrame;
    }
    // The position is a script value: NaN and negatives count as 0, and the
    // product is reduced to one pass through the sequence before it becomes
    // an integer (the same frames for every value that fits one).
    if (!(position >= 0.0f)) position = 0.0f;
    float t = std::fmod(position * float(count), float(count));
    // An infinite position, or a product that overflows, makes fmod return NaN, which must not be
    // converted to an integer.
    if (!std::isfinite(t)) t = 0.0f;
    const int64_t whole = int64_t(t);
    const float fraction = t - float(whole);
    const int64_t k = whole % count;
    int64_t frameA = start + k;
    // The last frame blends back into the first: in a sequence of 10 frames from 20, position 0.95
    // blends 29 with 20. With a single frame both ends are the same, and the fraction has no
    // effect.
    int64_t frameB = start + (k + 1) % count;
    if (!frameHeld(vertices, frameA, n) || !frameHeld(vertices, frameB, n)) {
        // A sequence that points outside the vertex list falls back to frame 0, provided the list
        // holds that many vertices.
        if (int64_t(vertices.size()) < n) {
            std::fill(out.begin(), out.end(), Vector{});
            return false;
        }
        // With both ends on the same frame the blend gives exactly that frame, whatever the
        // fraction.
        frameA = frameB = 0;
    }
    const Vector* a = vertices.data() + frameA * n;
    const Vector* b = vertices.data() + frameB * n;
    for (int64_t m = 0; m < n; ++m) {
        out[size_t(m)] = {a[m].X + (b[m].X - a[m].X) * fraction, a[m].Y + (b[m].Y - a[m].Y) * fraction,
                          a[m].Z + (b[m].Z - a[m].Z) * fraction};
    }
    return true;
}

// Places a decoded pose: each vertex is moved by the origin, then scaled, then rotated, and
// changing that order changes the result. `in` and `out` may be the same list, since a vertex is
// fully read before it is written.
void UMesh::transformVertices(const std::vector<Vector>& in, std::vector<Vector>& out) const {
    out.resize(in.size());
    // A full turn is 65536 units, and only the low 16 bits of an angle count. 16384 is 90 degrees,
    // and -16384 wraps to 49152, which is 270 degrees.
    constexpr double ToRadians = 2.0 * std::numbers::pi / 65536.0;
    const double pitch = double(uint16_t(rotation.Pitch)) * ToRadians;
    const double yaw = double(uint16_t(rotation.Yaw)) * ToRadians;
    const double roll = double(uint16_t(rotation.Roll)) * ToRadians;
    const float sp = float(std::sin(pitch)), cp = float(std::cos(pitch));
    const float sy = float(std::sin(yaw)), cy = float(std::cos(yaw));
    const float sr = float(std::sin(roll)), cr = float(std::cos(roll));
    // The directions that the mesh's own X, Y and Z axes take after rotation. Without rotation
    // they are the plain unit axes; with a yaw of 16384 the X axis becomes (0, 1, 0) and the Y
    // axis (-1, 0, 0).
    const Vector ax{cp * cy, cp * sy, sp};
    const Vector ay{sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, -sr * cp};
    const Vector az{-(cr * sp * cy + sr * sy), cy * sr - cr * sp * sy, cr * cp};
    for (size_t i = 0; i < in.size(); ++i) {
        // With origin 10 and scale 2, an X of 15 becomes 10, which is then laid along the rotated
        // X axis.
        const float a = (in[i].X - origin.X) * scale.X;
        const float b = (in[i].Y - origin.Y) * scale.Y;
        const float c = (in[i].Z - origin.Z) * scale.Z;
        out[i] = {a * ax.X + b * ay.X + c * az.X, a * ax.Y + b * ay.Y + c * az.Y,
                  a * ax.Z + b * ay.Z + c * az.Z};
    }
}

// Decodes and places in one call, without an animation state. A zero pose from a failed decode is
// handed on unplaced, because the origin and rotation would move its zeros elsewhere.
void UMesh::frameVertices(const MeshSequence* sequence, std::vector<Vector>& out, float position) const {
    std::vector<Vector> pose;
    if (decodeFrame(sequence, pose, position))
        transformVertices(pose, out);
    else
        out = std::move(pose);
}

// Keeps the unplaced pose in `state` from call to call and returns how many of its vertices count
// as prepared. A frame value from 0 up is decoded directly; a negative one moves the held pose
// toward the target frame, step by step as the value rises to 0.
int32_t UMesh::animatedVertices(Name sequenceName, MeshAnimState& state, int32_t maxVertices,
                                float frame) const {
    const int32_t n = int32_t(poseVertexCount(*this));
    // The outer maximum turns a negative request into 0, and no more than the pose's own vertices
    // are reported.
    const int32_t limit = std::max(std::min(maxVertices, n), 0);
    const bool lod = dynamic_cast<const ULodMesh*>(this) != nullptr;

    bool fresh = false;
    // A state last used with another mesh, or with another vertex count, has no pose to tween
    // from. It is reset here and then filled by a direct decode, even for a negative frame value,
    // which decodeFrame treats as 0.
    if (state.mesh != this || state.vertices.size() != size_t(n)) {
        state.mesh = this;
        state.sequence = Name();
        state.lastFrame = 0.0f;
        state.tweenProgress = 1.0f;
        state.preparedCount = 0;
        state.vertices.assign(size_t(n), Vector{});
        fresh = true;
    }
    const MeshSequence* sequence = findSequence(sequenceName);

    if (frame >= 0.0f || fresh) {
        decodeFrame(sequence, state.vertices, frame);
        state.preparedCount = limit;
        return limit;
    }

    // A negative frame value tweens toward the sequence's first frame.
    int32_t result = limit;
    if (lod) {
        // For a LodMesh only the vertices prepared earlier are reported during a tween, even if
        // more are now asked for. `complete` below brings in the rest.
        result = std::clamp(state.preparedCount, 0, limit);
        state.preparedCount = result;
    }
    int64_t target = sequence ? std::max(sequence->startFrame, 0) : 0;
    if (!frameHeld(vertices, target, n)) target = 0;
    const bool targetHeld = frameHeld(vertices, target, n);
    // When no target frame is held the pointer just stays at the start of the list; each use of it
    // below first checks targetHeld.
    const Vector* targetVertices = vertices.data() + (targetHeld ? target * n : 0);

    // Takes the vertices past the prepared ones straight from the target frame. With 40 prepared
    // and a limit of 100, vertices 40 to 99 are copied, the first 40 stay as they are, and 100 is
    // returned.
    auto complete = [&] {
        if (result < limit && targetHeld)
            std::copy(targetVertices + result, targetVertices + limit, state.vertices.begin() + result);
        state.preparedCount = limit;
        result = limit;
    };

    if (lod && state.sequence != sequenceName) state.tweenProgress = 0.0f;
    // The share of the remaining distance to cover in this call. Going from -0.5 to -0.4 gives
    // 0.2, and on to -0.2 gives 0.5, which leaves 0.8 × 0.5 = 0.4 of the way, the same as 0.2 /
    // 0.5. The tween is therefore linear in the frame value, however the calls are spaced.
    const float j = 1.0f - frame / state.lastFrame;
    // A new sequence, or a value that moved away from 0, starts a new tween: this call only
    // records the starting point and moves nothing. The negated test also catches the infinity
    // from a lastFrame of 0, and NaN.
    if (state.sequence != sequenceName || !(j >= 0.0f && j <= 1.0f)) {
        state.sequence = sequenceName;
        if (lod && state.tweenProgress > 0.97f) complete();
    } else {
        bool completed = false;
        if (lod) {
            // Tracks the part of the tween already covered, by the same rule as the vertices:
            // shares of 0.2 and 0.5 bring it to 0.2 and then 0.6.
            state.tweenProgress += (1.0f - state.tweenProgress) * j;
            if (state.tweenProgress > 0.97f) {
                complete();
                completed = true;
            }
        }
        // All n vertices are blended, not just the reported ones, so those beyond the limit keep
        // up if a later call asks for more. The step is skipped in a call that completed the
        // tween.
        if (!completed && j > 0.0f && targetHeld && n > 0) {
            for (int32_t m = 0; m < n; ++m) {
                Vector& v = state.vertices[size_t(m)];
                const Vector& to = targetVertices[m];
                v = {v.X + (to.X - v.X) * j, v.Y + (to.Y - v.Y) * j, v.Z + (to.Z - v.Z) * j};
            }
        }
    }
    // Stored last, because the share above is computed from the previous call's value.
    state.lastFrame = frame;
    return result;
}

// The state keeps the unplaced pose and only `out` is placed, so a later tween does not apply
// origin, scale and rotation twice. `out` holds the whole pose; the returned count says how many
// of its vertices to use.
int32_t UMesh::poseVertices(Name sequenceName, float frame, MeshAnimState& state, std::vector<Vector>& out,
                            int32_t maxVertices) const {
    int32_t count = animatedVertices(sequenceName, state, maxVertices, frame);
    transformVertices(state.vertices, out);
    return count;
}

} // namespace vc
