// Native data of primitives, the first part of models and meshes: both directions.

#include "engine/core/package_reader.h"
#include "engine/core/writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

namespace vc {

// Separate statements fix the read order X, Y, Z; reads placed as arguments of one call could run
// in any order.
Vector readVector(PackageReader& reader) {
    Vector v;
    v.X = reader.readFloat();
    v.Y = reader.readFloat();
    v.Z = reader.readFloat();
    return v;
}

void writeVector(Writer& out, const Vector& v) {
    out.writeFloat(v.X);
    out.writeFloat(v.Y);
    out.writeFloat(v.Z);
}

// Takes 25 bytes: two vectors and a one-byte flag.
Box readBox(PackageReader& reader) {
    Box box;
    box.min = readVector(reader);
    box.max = readVector(reader);
    // Any non-zero byte becomes 1, so a stored 7 is written back by writeBox as 1.
    box.valid = reader.readU8() != 0 ? 1 : 0;
    return box;
}

void writeBox(Writer& out, const Box& box) {
    writeVector(out, box.min);
    writeVector(out, box.max);
    out.writeU8(box.valid);
}

// Four floats, 16 bytes, with W last, as writeSphere stores them.
Sphere readSphere(PackageReader& reader) {
    Sphere sphere;
    sphere.X = reader.readFloat();
    sphere.Y = reader.readFloat();
    sphere.Z = reader.readFloat();
    sphere.W = reader.readFloat();
    return sphere;
}

void writeSphere(Writer& out, const Sphere& sphere) {
    out.writeFloat(sphere.X);
    out.writeFloat(sphere.Y);
    out.writeFloat(sphere.Z);
    out.writeFloat(sphere.W);
}

// Box before sphere, 41 bytes together. Nothing here refers to another object, so the linker goes
// unused.
void UPrimitive::load(PackageReader& reader, Linker&) {
    boundingBox = readBox(reader);
    boundingSphere = readSphere(reader);
}

void writePrimitiveData(PackageWriter&, Writer& out, const UPrimitive& primitive) {
    writeBox(out, primitive.boundingBox);
    writeSphere(out, primitive.boundingSphere);
}

} // namespace vc
