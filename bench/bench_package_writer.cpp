/*
 * Times saving one class and its objects as a package file. MapContent links the class first,
 * since value blocks are sized and addressed by the linked layout, then fills a default object and
 * copies its values into each object before overwriting some of them. The content is built once,
 * before timing; each pass makes a new writer, adds the class and the objects, and saves over the
 * same target path.
 */
#include "engine/core/class.h"
#include "engine/core/package_writer.h"
#include "engine/core/property.h"
#include "engine/core/struct.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vc::Name;
using vc::PropertyType;
using vc::UClass;
using vc::UField;
using vc::UObject;
using vc::UProperty;
using vc::UStruct;

constexpr int kObjects = 10000;
constexpr int kProperties = 200;
// Properties per object that differ from the class defaults.
constexpr int kChanged = 20;

// A map-sized set of objects: one class of 200 properties of mixed types, its
// defaults, and 10,000 objects of it, each with 20 values of its own.
struct MapContent {
    // Owns the properties, which the structs reach through raw children and next pointers. Being
    // declared first, it is destroyed last, after those structs.
    std::vector<std::unique_ptr<UProperty>> properties;
    std::unique_ptr<UStruct> vector = std::make_unique<UStruct>();
    std::unique_ptr<UObject> package = std::make_unique<UObject>();
    std::unique_ptr<UClass> cls = std::make_unique<UClass>();
    std::vector<std::unique_ptr<UObject>> objects;

    // Appends a property to the owner's chain in declaration order. A null tail starts the chain
    // at owner.children; otherwise the property follows the tail. The caller has to null the tail
    // before turning to another owner, or the new properties would be hung on the previous owner's
    // chain.
    UProperty* add(UStruct& owner, UField*& tail, PropertyType type, const std::string& name) {
        properties.push_back(std::make_unique<UProperty>(type));
        UProperty* p = properties.back().get();
        p->name = Name(name);
        p->outer = &owner;
        (tail ? tail->next : owner.children) = p;
        tail = p;
        return p;
    }

    MapContent() {
        package->name = Name("BenchMap");
        UField* tail = nullptr;
        vector->name = Name("Vector");
        vector->outer = package.get();
        for (const char* axis : {"X", "Y", "Z"})
            add(*vector, tail, PropertyType::FloatProperty, axis);
        // The class holds this struct by value in its struct properties, so its layout has to be
        // settled before the class is linked.
        vector->link();

        const PropertyType types[] = {PropertyType::IntProperty,    PropertyType::FloatProperty,
                                      PropertyType::ByteProperty,   PropertyType::BoolProperty,
                                      PropertyType::NameProperty,   PropertyType::StrProperty,
                                      PropertyType::ObjectProperty, PropertyType::StructProperty};
        cls->name = Name("BenchActor");
        cls->outer = package.get();
        tail = nullptr;
        for (int i = 0; i < kProperties; ++i) {
            // The eight types take turns, 25 properties each: Prop9 has 9 % 8 = 1 and is a float.
            UProperty* p = add(*cls, tail, types[i % 8], "Prop" + std::to_string(i));
            if (p->propertyType == PropertyType::StructProperty) p->structType = vector.get();
        }
        cls->link();

        auto defaults = std::make_unique<UObject>();
        defaults->name = Name("Default__BenchActor");
        defaults->objectClass = cls.get();
        defaults->values = vc::allocateValueBlock(cls->size);
        // setValue assigns to Name and std::string objects in place, so the block has to be
        // initialised before any value is set.
        cls->initializeValues(defaults->values);
        // No objects exist yet, so the object properties among the defaults point at the class.
        for (UProperty* p : cls->properties)
            setValue(*p, defaults->values + p->offset, 1);
        cls->defaultObject = std::move(defaults);

        for (int i = 0; i < kObjects; ++i) {
            auto object = std::make_unique<UObject>();
            object->name = Name("BenchActor" + std::to_string(i));
            object->objectClass = cls.get();
            object->outer = package.get();
            object->values = vc::allocateValueBlock(cls->size);
            cls->initializeValues(object->values);
            cls->copyValues(object->values, cls->defaultObject->values);
            for (int k = 0; k < kChanged; ++k) {
                // Steps of 10 give 20 distinct properties per object, wrapping at 200: object 195
                // changes 195, 5, 15 and so on to 185. As 10 is even and the types repeat every 8,
                // an even object touches the int, byte, name and object properties, an odd one the
                // float, bool, string and struct properties.
                UProperty* p = cls->properties[size_t((i + k * 10) % kProperties)];
                setValue(*p, object->values + p->offset, i + 2);
            }
            objects.push_back(std::move(object));
        }
    }

    ~MapContent() {
        // Values go while their layout is intact.
        objects.clear();
        cls.reset();
    }

    // Writes a value derived from the seed straight into the slot. The slot must be initialised
    // and belong to a property of p's type, as the casts check nothing; types not listed leave it
    // untouched.
    void setValue(const UProperty& p, uint8_t* value, int seed) {
        switch (p.propertyType) {
        case PropertyType::IntProperty:
            *reinterpret_cast<int32_t*>(value) = seed;
            break;
        case PropertyType::FloatProperty:
            *reinterpret_cast<float*>(value) = float(seed) * 0.5f;
            break;
        case PropertyType::ByteProperty:
            *value = uint8_t(seed);
            break;
        case PropertyType::BoolProperty:
            *reinterpret_cast<uint32_t*>(value) = uint32_t(seed & 1);
            break;
        // The remainder limits the set to 100 distinct tags, so many objects share a name: seed
        // 250 gives Tag50.
        case PropertyType::NameProperty:
            *reinterpret_cast<Name*>(value) = Name("Tag" + std::to_string(seed % 100));
            break;
        case PropertyType::StrProperty:
            *reinterpret_cast<std::string*>(value) = "Text of object " + std::to_string(seed);
            break;
        // An object joins the list only after its values are set, so it refers to an earlier
        // object and never to itself: object 10 has seed 12 and ten predecessors, and gets
        // objects[2].
        case PropertyType::ObjectProperty:
            *reinterpret_cast<UObject**>(value) =
                objects.empty() ? cls.get() : objects[size_t(seed) % objects.size()].get();
            break;
        case PropertyType::StructProperty: {
            float xyz[] = {float(seed), 2.0f, 3.0f};
            std::memcpy(value, xyz, sizeof xyz);
            break;
        }
        default:
            break;
        }
    }
};

// Saving the whole set: every value compared with its default, the differing
// ones written as tags, and the file written through its temporary name.
void BM_SaveMapSizedPackage(benchmark::State& state) {
    MapContent content;
    // The process id keeps benchmarks running at the same time out of each other's directory.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelvox_bench_writer_" + std::to_string(getpid()));
    std::filesystem::path target = dir / "BenchMap.vkm";
    size_t bytes = 0;
    for (auto _ : state) {
        // Exports collect in the writer, so each pass starts with a new one; adding them is part
        // of the measured time.
        vc::PackageWriter writer(Name("BenchMap"));
        writer.addExport(content.cls.get(), nullptr);
        for (auto& object : content.objects)
            writer.addExport(object.get(), nullptr);
        std::string error;
        if (!writer.save(target, &error)) {
            // The loop has to be left once the benchmark is marked as failed.
            state.SkipWithError(error.c_str());
            break;
        }
        bytes = std::filesystem::file_size(target);
    }
    state.counters["file_bytes"] = double(bytes);
    std::error_code ignored;
    // With an error code passed in, a failed cleanup is ignored instead of throwing.
    std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_SaveMapSizedPackage)->Unit(benchmark::kMillisecond);

} // namespace
