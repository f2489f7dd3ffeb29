/*
 * Builds a small tree of texture classes in memory and hands out objects of them. Constructing the
 * struct declares and links the classes, each parent before its children, because a child is given
 * the parent's pointer. makeTexture then takes one of those pointers and uses the class to size
 * and fill the object's property block, and setProperty overwrites single values in that block by
 * name.
 */
#pragma once

// Bare procedural texture classes (the properties the engine reads, under the
// Fire class names) and textures of them, built in memory without packages,
// for the fuzz target and the benchmark.

#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "tests/support/type_builder.h"

#include <cstring>
#include <memory>

namespace vc::test {

struct ProceduralClasses {
    TypeBuilder types{"ProceduralTypes"};
    UClass* texture = nullptr;
    UClass* fire = nullptr;
    UClass* water = nullptr;
    UClass* wave = nullptr;
    UClass* wet = nullptr;
    UClass* ice = nullptr;

    ProceduralClasses() {
        using PT = PropertyType;
        texture = types.cls("Texture")
                      .prop(PT::ByteProperty, "Format")
                      .prop(PT::ObjectProperty, "Palette")
                      .prop(PT::IntProperty, "UClamp")
                      .prop(PT::IntProperty, "VClamp")
                      .prop(PT::ByteProperty, "PrimeCount")
                      .prop(PT::FloatProperty, "MinFrameRate")
                      .prop(PT::FloatProperty, "MaxFrameRate")
                      .link();
        fire = types.cls("FireTexture", texture)
                   .prop(PT::ByteProperty, "RenderHeat")
                   .prop(PT::BoolProperty, "bRising")
                   .prop(PT::IntProperty, "SparksLimit")
                   .prop(PT::IntProperty, "NumSparks")
                   .link();
        // Drops is a single property with 2048 byte elements, so a lookup at index 0, as
        // setProperty does, reaches only its first element.
        water = types.cls("WaterTexture", texture)
                    .prop(PT::ByteProperty, "WaveAmp")
                    .prop(PT::IntProperty, "NumDrops")
                    .prop(PT::ByteProperty, "Drops", {.arrayDim = 2048})
                    .link();
        // Derives from the water class rather than the base texture, so its objects carry WaveAmp,
        // NumDrops and Drops as well as the four properties added here.
        wave = types.cls("WaveTexture", water)
                   .prop(PT::ByteProperty, "BumpMapLight")
                   .prop(PT::ByteProperty, "BumpMapAngle")
                   .prop(PT::ByteProperty, "PhongRange")
                   .prop(PT::ByteProperty, "PhongSize")
                   .link();
        wet = types.cls("WetTexture", water).prop(PT::ObjectProperty, "SourceTexture").link();
        // A direct child of the base texture, so it has none of the water properties; its
        // SourceTexture is a separate declaration from the one in the wet class.
        ice = types.cls("IceTexture", texture)
                  .prop(PT::ObjectProperty, "GlassTexture")
                  .prop(PT::ObjectProperty, "SourceTexture")
                  .prop(PT::ByteProperty, "PanningStyle")
                  .prop(PT::ByteProperty, "TimeMethod")
                  .prop(PT::ByteProperty, "HorizPanSpeed")
                  .prop(PT::ByteProperty, "VertPanSpeed")
                  .prop(PT::ByteProperty, "Frequency")
                  .prop(PT::ByteProperty, "Amplitude")
                  .prop(PT::BoolProperty, "MoveIce")
                  .prop(PT::FloatProperty, "MasterCount")
                  .prop(PT::FloatProperty, "UDisplace")
                  .prop(PT::FloatProperty, "VDisplace")
                  .prop(PT::FloatProperty, "UPosition")
                  .prop(PT::FloatProperty, "VPosition")
                  .link();
    }
};

// An unregistered texture object of the class with its default values and a
// zeroed P8 mip; the caller owns it.
template <typename T = UTexture> std::unique_ptr<T> makeTexture(UClass* cls, uint32_t width, uint32_t height) {
    auto t = std::make_unique<T>();
    t->objectClass = cls;
    // The block's length comes from the class, so the class has to be linked before a texture of
    // it is made. The defaults are written right after, before a caller can set values of its own.
    t->values = allocateValueBlock(cls->size);
    cls->initializeValues(t->values);
    // One byte per texel, all zero: 256 x 128 gives 32768 bytes. Widening to size_t before
    // multiplying keeps the product from being computed in 32 bits.
    t->mips.push_back({.USize = width, .VSize = height, .data = std::vector<uint8_t>(size_t(width) * height)});
    return t;
}

// Copies sizeof(V) bytes over the first element, so the argument's type must have the width of the
// stored property: a ByteProperty needs a uint8_t, as a plain int would also write over the three
// bytes after it. A name the lookup does not find changes nothing and reports nothing.
template <typename V> void setProperty(UObject& object, const char* name, V value) {
    if (uint8_t* at = object.propertyValue(Name(name), 0)) std::memcpy(at, &value, sizeof value);
}

} // namespace vc::test
