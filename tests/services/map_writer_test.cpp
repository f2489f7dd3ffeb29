#include "editor/services/map_writer.h"

#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/package_scan.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"
#include "engine/resources/native_data.h"
#include "tests/services/level_fixture.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vc {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class MapWriter : public test::LevelFixture {
public:
    fs::path at(const std::string& name) const { return test::sandboxDir() / "Maps" / (name + ".vkm"); }

    // Saves the fixture's level at Maps/<name>.vkm and reads the file's tables.
    const PackageFile& save(const std::string& name) {
        std::string error;
        EXPECT_TRUE(mapwriter::saveMap(level(), at(name), &error)) << error;
        file = PackageFile::open(at(name));
        return *file;
    }
    // Opens the saved file as package <name> and loads its level.
    ULevel* reload(const std::string& name) {
        linker = objects::openLinkerFromFile(Name(name), at(name), false);
        auto* loaded = dynamic_cast<ULevel*>(linker->objectAt(1));
        objects::ensureLoaded(loaded);
        objects::flushLoadQueue();
        return loaded;
    }
    std::vector<std::string> exportNames() const {
        std::vector<std::string> names;
        for (size_t i = 0; i < file->exports().size(); ++i)
            names.push_back(file->objectName(int32_t(i + 1)));
        return names;
    }
    int32_t exportNumber(const UObject* object) const {
        std::vector<std::string> names = exportNames();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == object->name.toString()) return int32_t(i + 1);
        return 0;
    }
    // The bytes after the export's tagged properties.
    std::vector<uint8_t> nativeOf(int32_t number) const {
        size_t from = file->skipTaggedProperties(number).offset;
        const PackageFile::ExportEntry& entry = file->exportAt(number);
        auto bytes = file->bytes();
        return {bytes.begin() + ptrdiff_t(from), bytes.begin() + entry.serialOffset + entry.serialSize};
    }
    PackageReader nativeReader(int32_t number) const {
        return PackageReader(file->bytes().data(), file->bytes().size(), file->skipTaggedProperties(number).offset);
    }
    // A package writer whose exports are `objects` in order and that writes
    // every other reference as None, with the saved file's name table, so
    // that two sets of objects laid out alike give the same bytes.
    std::unique_ptr<PackageWriter> mirror(const std::vector<UObject*>& objects) const {
        auto writer = std::make_unique<PackageWriter>(Name("Mirror"));
        for (const PackageFile::NameEntry& entry : file->names())
            writer->nameIndex(Name(entry.text));
        for (UObject* object : objects)
            writer->addExport(object, nullptr);
        writer->setReferenceFilter([](UObject*) { return false; });
        return writer;
    }
    // The fixture's objects in the saved file's export order.
    std::vector<UObject*> originals() const {
        std::vector<UObject*> objects;
        std::string package = level()->outer->name.toString();
        for (const std::string& name : exportNames())
            objects.push_back(objects::findObject(package + "." + name, nullptr));
        return objects;
    }
    std::vector<UObject*> reloaded() const {
        std::vector<UObject*> objects;
        for (size_t i = 0; i < file->exports().size(); ++i)
            objects.push_back(linker->objectAt(int32_t(i + 1)));
        return objects;
    }
    static std::string nameOf(const UObject* object) { return object ? object->name.toString() : "None"; }

    UTextBuffer* text(const std::string& body) {
        if (!scriptTypes)
            scriptTypes = std::make_unique<test::TypeBuilder>(test::TypeBuilder::Registered{},
                                                              level()->outer->name.toString());
        return scriptTypes->textBuffer("Text" + std::to_string(++texts), body, level()->outer);
    }
    UTexture* texture(std::string_view classPath = "Engine.Texture") {
        auto* made = make<UTexture>(classPath);
        for (uint32_t size : {4u, 2u})
            made->mips.push_back({.USize = size, .VSize = size, .UBits = uint8_t(size / 2), .VBits = uint8_t(size / 2),
                                  .data = std::vector<uint8_t>(size * size, uint8_t(size))});
        return made;
    }

    std::unique_ptr<PackageFile> file;
    Linker* linker = nullptr;
    std::unique_ptr<test::TypeBuilder> scriptTypes;
    int texts = 0;
};

TEST_F(MapWriter, FailuresLeaveThePathAsItWas) {
    fs::path path = at("Failed");
    std::string error;
    EXPECT_FALSE(mapwriter::saveMap(nullptr, path, &error));
    EXPECT_EQ(error, "no level");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(fs::path(path.string() + ".tmp")));

    // An earlier file stays byte for byte when the temporary file cannot be made.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "earlier map";
    fs::create_directories(path.string() + ".tmp");
    EXPECT_FALSE(mapwriter::saveMap(level(), path, &error));
    EXPECT_EQ(error.rfind("cannot write ", 0), 0u) << error;
    EXPECT_TRUE(error.ends_with(".tmp")) << error;
    std::vector<uint8_t> earlier = fileBytes(path);
    EXPECT_EQ(std::string(earlier.begin(), earlier.end()), "earlier map");

    // Missing parent directories are made.
    fs::path deep = test::sandboxDir() / "a" / "b" / "Deep.vkm";
    EXPECT_TRUE(mapwriter::saveMap(level(), deep, &error)) << error;
    EXPECT_TRUE(fs::exists(deep));
}

TEST_F(MapWriter, RoundTripKeepsModelLevelAndTexts) {
    useBoxRoom();
    UModel& room = *model();
    UObject* zone = addActor("Engine.ZoneInfo");
    UObject* light = addActor("Engine.Light");
    UObject* other = addActor("Engine.Pawn");
    room.zones[1].zoneActor = zone;
    room.zones[1].connectivity = 0x6;
    room.zones[2].extraMask = 0x80;
    room.bounds.push_back({{-1, -2, -3}, {4, 5, 6}, 1});
    room.lightMaps.push_back({.dataOffset = 12, .pan = {1, 2, 3}, .uSize = 8, .vSize = 4, .uScale = 16, .vScale = 32,
                              .lightActors = 0});
    room.lightBits = {1, 2, 3, 4, 5};
    room.lights = {light, nullptr};
    room.polys = make<UPolys>("Engine.Polys");
    Poly poly;
    poly.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    poly.actor = brush();
    poly.itemName = Name("Face");
    room.polys->polys.push_back(poly);
    for (const BspSurf& surf : room.surfaces)
        ASSERT_EQ(surf.texture, nullptr);
    level()->reachSpecs.push_back({.distance = 300, .start = other, .end = light, .collisionRadius = 40,
                                   .collisionHeight = 50, .moveFlags = 3, .pruned = 1});
    level()->reservedFloat = 2.5f;
    level()->attachedObjects[0] = text("first block");
    level()->attachedObjects[3] = text("");

    save("RoundTrip");
    ASSERT_EQ(exportNames().front(), "MyLevel");
    EXPECT_EQ(file->exportAt(1).objectFlags & 0x1, 0x1u);
    size_t zones = mapwriter::savedZoneCount(room);
    ASSERT_GT(zones, 2u);

    // The model's and the polygon list's native data are those of the
    // resource writers for the same objects and zone count.
    auto original = mirror(originals());
    int32_t modelNumber = exportNumber(&room);
    int32_t polysNumber = exportNumber(room.polys);
    Writer expectedModel, expectedPolys;
    writeModelData(*original, expectedModel, room, zones);
    writePolysData(*original, expectedPolys, *room.polys);
    EXPECT_EQ(nativeOf(modelNumber), expectedModel.bytes());
    EXPECT_EQ(nativeOf(polysNumber), expectedPolys.bytes());

    // Loaded back, every list of the model is the same: it writes the same
    // bytes with the loaded objects in place of the originals.
    ULevel* back = reload("RoundTrip");
    ASSERT_NE(back, nullptr);
    auto loaded = mirror(reloaded());
    Writer modelAgain, polysAgain;
    ASSERT_NE(back->model, nullptr);
    writeModelData(*loaded, modelAgain, *back->model, zones);
    ASSERT_NE(back->model->polys, nullptr);
    writePolysData(*loaded, polysAgain, *back->model->polys);
    EXPECT_EQ(modelAgain.bytes(), expectedModel.bytes());
    EXPECT_EQ(polysAgain.bytes(), expectedPolys.bytes());
    EXPECT_EQ(back->model->points.size(), room.points.size());
    EXPECT_FALSE(back->model->nodes.empty());

    ASSERT_EQ(back->actors.size(), level()->actors.size());
    for (size_t i = 0; i < back->actors.size(); ++i)
        EXPECT_EQ(nameOf(back->actors[i]), nameOf(level()->actors[i]));
    ASSERT_EQ(back->reachSpecs.size(), 1u);
    const ReachSpec& spec = back->reachSpecs[0];
    EXPECT_EQ(nameOf(spec.start), nameOf(other));
    EXPECT_EQ(nameOf(spec.end), nameOf(light));
    EXPECT_EQ(std::tie(spec.distance, spec.collisionRadius, spec.collisionHeight, spec.moveFlags, spec.pruned),
              std::make_tuple(300, 40, 50, 3, uint8_t(1)));
    EXPECT_EQ(back->reservedFloat, 2.5f);
    auto* first = dynamic_cast<UTextBuffer*>(back->attachedObjects[0]);
    auto* empty = dynamic_cast<UTextBuffer*>(back->attachedObjects[3]);
    ASSERT_TRUE(first && empty);
    EXPECT_EQ(first->text, "first block");
    EXPECT_EQ(empty->text, "");
    EXPECT_EQ(back->attachedObjects[1], nullptr);
}

TEST_F(MapWriter, ExportFlags) {
    struct Case {
        uint32_t flags;
        bool level;
        uint32_t written;
    };
    for (Case c : {Case{0x4, false, 0x70004}, Case{0x4, true, 0x70005}, Case{0x10000, false, 0x10000},
                   Case{0x80004, false, 0xF0004}, Case{0x1000004, false, 0x70004}, Case{0x200000, false, 0x270000},
                   Case{0x1, false, 0x70001}, Case{0x0, true, 0x70001}})
        EXPECT_EQ(mapwriter::exportFlags(c.flags, c.level), c.written) << std::hex << c.flags;

    // In the file: the level carries 0x1, another export only with its own.
    level()->objectFlags = 0x4;
    UObject* marked = addActor("Engine.Pawn");
    UObject* plain = addActor("Engine.Pawn");
    marked->objectFlags = 0x1 | 0x4;
    plain->objectFlags = 0x4;
    save("Flags");
    EXPECT_EQ(file->exportAt(1).objectFlags, 0x70005u);
    EXPECT_EQ(file->exportAt(exportNumber(marked)).objectFlags, 0x70005u);
    EXPECT_EQ(file->exportAt(exportNumber(plain)).objectFlags, 0x70004u);
}

TEST_F(MapWriter, WritesExactlyTheReachableObjects) {
    UObject* pawn = addActor("Engine.Pawn");
    UObject* dying = addActor("Engine.Pawn");
    dying->pendingKill = true;
    UObject* outOfList = map->addUnlisted("Engine.Pawn");
    UObject* loose = make<UTexture>("Engine.Texture");
    UObject* mapPackage = level()->outer;
    // Another loaded package: a map written and opened from its file.
    test::TestMapBuilder otherMap("OtherMap");
    otherMap.write(test::sandboxDir());
    Linker* otherLinker = objects::findLinker(Name("OtherMap"));
    if (!otherLinker) otherLinker = objects::openLinkerFromFile(Name("OtherMap"), test::sandboxDir() / "Maps" / "OtherMap.vkm", false);
    UObject* foreign = otherLinker->objectAt(1);
    objects::ensureLoaded(foreign);
    UObject* runTime = objects::constructObject(objects::findClass("Engine.Texture"),
                                                objects::findOrCreatePackage(Name("Scratch")), Name(), 0);
    writeField(pawn, offsets::Actor::Owner, outOfList);
    writeField(pawn, offsets::Actor::Target, dying);
    writeField(pawn, offsets::Actor::Instigator, mapPackage);
    writeField(pawn, offsets::Actor::Base, foreign);
    writeField(pawn, offsets::Actor::Skin, runTime);
    (void)loose; // referenced by nothing: not written

    save("Reach");
    std::vector<std::string> expected;
    for (UObject* object : std::vector<UObject*>{level(), level()->actors[0], brush(), pawn, model(), brushModel,
                                                  brushPolys})
        expected.push_back(object->name.toString());
    EXPECT_EQ(exportNames(), expected);

    ULevel* back = reload("Reach");
    ASSERT_NE(back, nullptr);
    UObject* pawnBack = linker->objectAt(exportNumber(pawn));
    EXPECT_EQ(readField<UObject*>(pawnBack, offsets::Actor::Owner), nullptr);
    EXPECT_EQ(readField<UObject*>(pawnBack, offsets::Actor::Target), nullptr);
    EXPECT_EQ(readField<UObject*>(pawnBack, offsets::Actor::Instigator), nullptr);
    EXPECT_EQ(readField<UObject*>(pawnBack, offsets::Actor::Base), foreign);
    EXPECT_EQ(readField<UObject*>(pawnBack, offsets::Actor::Skin), nullptr);
    // The pending-kill actor's place in the level's list is dropped (past position 1).
    EXPECT_EQ(back->actors.size(), 3u);
}

TEST_F(MapWriter, ReferenceFilter) {
    UObject* mapPackage = level()->outer;
    UObject* scratch = objects::findOrCreatePackage(Name("Scratch"));
    UObject* runTime = objects::constructObject(objects::findClass("Engine.Texture"), scratch, Name(), 0);
    UClass* actorClass = objects::findClass("Engine.Actor");
    ASSERT_NE(actorClass->linker, nullptr);
    test::TypeBuilder types(test::TypeBuilder::Registered{}, "Scratch");
    UClass* runTimeClass = types.cls("Made", objects::findClass("Core.Object")).link();
    ASSERT_EQ(runTimeClass->linker, nullptr);
    struct Case {
        UObject* object;
        bool allowed;
    };
    for (Case c : {Case{mapPackage, false}, Case{scratch, true}, Case{brush(), false}, Case{actorClass, true},
                   Case{runTime, false}, Case{runTimeClass, true}})
        EXPECT_EQ(mapwriter::allowReference(mapPackage, c.object), c.allowed) << c.object->pathName();
}

TEST_F(MapWriter, FollowsObjectPropertiesOnly) {
    test::TypeBuilder types;
    using enum PropertyType;
    UStruct* inner = types.structure("Inner").prop(ObjectProperty, "Held").link();
    UStruct* layout = types.structure("Refs")
                          .prop(ObjectProperty, "Plain")
                          .prop(ClassProperty, "Kind")
                          .prop(ObjectProperty, "Native", {.flags = PropertyFlags::Transient})
                          .prop(ObjectProperty, "Transient", {.flags = PropertyFlags::NotSaved})
                          .prop(ArrayProperty, "List", {.inner = types.property(ObjectProperty)})
                          .prop(ObjectProperty, "Slots", {.arrayDim = 2})
                          .prop(StructProperty, "Nested", {.structType = inner})
                          .link();
    test::ValueBlock block(*layout);
    std::vector<UObject> objects(8);
    block.at<UObject*>("Plain") = &objects[0];
    block.at<UObject*>("Kind") = &objects[1];
    block.at<UObject*>("Native") = &objects[2];
    block.at<UObject*>("Transient") = &objects[3];
    auto& list = block.at<std::vector<uint8_t>>("List");
    list.resize(sizeof(UObject*));
    UObject* listed = &objects[4];
    std::memcpy(list.data(), &listed, sizeof listed);
    block.at<UObject*>("Slots", 0) = &objects[5];
    block.at<UObject*>("Slots", 1) = &objects[6];
    *reinterpret_cast<UObject**>(block.address("Nested")) = &objects[7];

    std::vector<UObject*> seen;
    mapwriter::forEachObjectReference(layout, block.data(), [&](UObject* o) { seen.push_back(o); });
    EXPECT_EQ(seen, (std::vector<UObject*>{&objects[0], &objects[1], &objects[5], &objects[6], &objects[7]}));
    mapwriter::forEachObjectReference(nullptr, block.data(), [&](UObject*) { ADD_FAILURE(); });
    mapwriter::forEachObjectReference(layout, nullptr, [&](UObject*) { ADD_FAILURE(); });
}

TEST_F(MapWriter, PackageNameIsTheStem) {
    for (auto [path, name] : {std::pair{"Arena.vkm", "Arena"}, std::pair{"Arena", "Arena"},
                              std::pair{"Arena.old.vkm", "Arena.old"}, std::pair{"/maps/x/Arena.vkm", "Arena"}})
        EXPECT_EQ(mapwriter::packageNameFor(path), name) << path;
}

} // namespace
} // namespace vc
