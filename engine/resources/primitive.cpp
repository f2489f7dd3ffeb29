// Native data of primitives, the first part of models and meshes: both directions.

#include "engine/core/package_reader.h"
#include "engine/core/writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

namespace vc {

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

void UPrimitive::load(PackageReader& reader, Linker&) {
    boundingBox.min = readVector(reader);
    boundingBox.max = readVector(reader);
    boundingBox.valid = reader.readU8() != 0 ? 1 : 0;
    boundingSphere.X = reader.readFloat();
    boundingSphere.Y = reader.readFloat();
    boundingSphere.Z = reader.readFloat();
    boundingSphere.W = reader.readFloat();
}

void writePrimitiveData(PackageWriter&, Writer& out, const UPrimitive& primitive) {
    writeVector(out, primitive.boundingBox.min);
    writeVector(out, primitive.boundingBox.max);
    out.writeU8(primitive.boundingBox.valid);
    out.writeFloat(primitive.boundingSphere.X);
    out.writeFloat(primitive.boundingSphere.Y);
    out.writeFloat(primitive.boundingSphere.Z);
    out.writeFloat(primitive.boundingSphere.W);
}

} // namespace vc
