/*
 * Saves small levels as map files and checks the result from two sides: the package tables and raw
 * bytes of the file, and the objects that come back when it is opened as a package. save() fills
 * file, which the export helpers read, and reload() fills linker, so they have to run in that
 * order. Objects of the map come back as new ones, so tests match them by name, or write both sets
 * through like package writers and compare the bytes. Other tests call the mapwriter functions
 * directly for flags, references, zone counts and package names.
 */
#include "editor/services/map_writer.h"

#include "engine/core/class.h"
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

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vc {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends untouched, and the empty braces stand for the end-of-stream
// iterator. A file that cannot be opened gives an empty vector.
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
        // Replaces the previous PackageFile, so a reference, span or reader taken from an earlier
        // save is dead after this.
        file = PackageFile::open(at(name));
        return *file;
    }
    // Opens the saved file as package <name> and loads its level.
    ULevel* reload(const std::string& name) {
        linker = objects::openLinkerFromFile(Name(name), at(name), false);
        // The level is always the first export of a saved map; RoundTripKeepsModelLevelAndTexts
        // checks this by name.
        auto* loaded = dynamic_cast<ULevel*>(linker->objectAt(1));
        objects::ensureLoaded(loaded);
        objects::flushLoadQueue();
        return loaded;
    }
    // Names come in table order. Export numbers start at 1, so the entry at index 0 is asked for
    // as number 1.
    std::vector<std::string> exportNames() const {
        std::vector<std::string> names;
        for (size_t i = 0; i < file->exports().size(); ++i)
            names.push_back(file->objectName(int32_t(i + 1)));
        return names;
    }
    // Matches on the name alone and returns the first hit, so exports under test need distinct
    // names. 0 means the object was not written, as no export has that number.
    int32_t exportNumber(const UObject* object) const {
        std::vector<std::string> names = exportNames();
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == object->name.toString()) return int32_t(i + 1);
        return 0;
    }
    // The bytes after the export's tagged properties.
    std::vector<uint8_t> nativeOf(int32_t number) const {
        // Both ends are offsets into the whole file. With an export at 100 of size 40 whose
        // properties end at 112, this gives the 28 bytes from 112 up to 140.
        size_t from = file->skipTaggedProperties(number).offset;
        const PackageFile::ExportEntry& entry = file->exportAt(number);
        auto bytes = file->bytes();
        return {bytes.begin() + ptrdiff_t(from), bytes.begin() + entry.serialOffset + entry.serialSize};
    }
    // The reader spans the whole file, so tell() gives file offsets that can be compared with
    // offsets stored in the data. It does not stop at the end of the export; a caller that loops
    // has to check that itself.
    PackageReader nativeReader(int32_t number) const {
        return PackageReader(file->bytes().data(), file->bytes().size(), file->skipTaggedProperties(number).offset);
    }
    // A package writer whose exports are `objects` in order and that writes
    // every other reference as None, with the saved file's name table, so
    // that two sets of objects laid out alike give the same bytes.
    std::unique_ptr<PackageWriter> mirror(const std::vector<UObject*>& objects) const {
        // The saved names go in first and in file order, so the bytes can be compared with those
        // in the file and not only between two mirrors.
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
        // Looks each export up in memory by the map package's name, a dot and the export's name.
        std::vector<UObject*> objects;
        std::string package = level()->outer->name.toString();
        for (const std::string& name : exportNames())
            objects.push_back(objects::findObject(package + "." + name, nullptr));
        return objects;
    }
    // Needs save() and reload() of the same map. The order is that of originals(), so position i
    // is the same export in both lists.
    std::vector<UObject*> reloaded() const {
        std::vector<UObject*> objects;
        for (size_t i = 0; i < file->exports().size(); ++i)
            objects.push_back(linker->objectAt(int32_t(i + 1)));
        return objects;
    }
    // Null becomes None, so lists with empty places can be compared entry by entry without a
    // special case.
    static std::string nameOf(const UObject* object) { return object ? object->name.toString() : "None"; }

    // The builder is made on first use, under the map package's own name, and then shared. The
    // counter rises before use, so the blocks are called Text1, Text2 and so on, which
    // exportNumber needs to tell them apart.
    UTextBuffer* text(const std::string& body) {
        if (!scriptTypes)
            scriptTypes = std::make_unique<test::TypeBuilder>(test::TypeBuilder::Registered{},
                                                              level()->outer->name.toString());
        return scriptTypes->textBuffer("Text" + std::to_string(++texts), body, level()->outer);
    }
    // Makes a 4x4 mip of sixteen bytes of value 4 and a 2x2 mip of four bytes of value 2, so a
    // mixed-up mip shows in its data. Half the size equals the base-two logarithm only for these
    // two sizes: 8 would give 4 instead of 3.
    UTexture* texture(std::string_view classPath = "Engine.Texture") {
        auto* made = make<UTexture>(classPath);
        for (uint32_t size : {4u, 2u})
            made->mips.push_back({.USize = size, .VSize = size, .UBits = uint8_t(size / 2), .VBits = uint8_t(size / 2),
                                  .data = std::vector<uint8_t>(size * size, uint8_t(size))});
        return made;
    }

    // The file of the last save, null before the first one.
    std::unique_ptr<PackageFile> file;
    // Set by reload() and not owned here; it stays with the last map reloaded.
    Linker* linker = nullptr;
    std::unique_ptr<test::TypeBuilder> scriptTypes;
    int texts = 0;
};

TEST_F(MapWriter, FailuresLeaveThePathAsItWas) {
    fs::path path = at("Failed");
    std::string error;
    // A null level has to fail before anything is created, so neither the map nor its temporary
    // file may exist afterwards.
    EXPECT_FALSE(mapwriter::saveMap(nullptr, path, &error));
    EXPECT_EQ(error, "no level");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(fs::path(path.string() + ".tmp")));

    // An earlier file stays byte for byte when the temporary file cannot be made.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "earlier map";
    // A directory in the place of the temporary file makes opening it for writing fail, without
    // any change to permissions.
    fs::create_directories(path.string() + ".tmp");
    EXPECT_FALSE(mapwriter::saveMap(level(), path, &error));
    // rfind with position 0 tests only the start of the text. Together with the ending this leaves
    // the sandbox path in between open.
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
    // Entry 2 has nothing but this mask set, which is enough to count as used.
    room.zones[2].extraMask = 0x80;
    room.bounds.push_back({{-1, -2, -3}, {4, 5, 6}, 1});
    room.lightMaps.push_back({.dataOffset = 12, .pan = {1, 2, 3}, .uSize = 8, .vSize = 4, .uScale = 16, .vScale = 32,
                              .lightActors = 0});
    room.lightBits = {1, 2, 3, 4, 5};
    // The null light has to keep its place in the list.
    room.lights = {light, nullptr};
    room.polys = make<UPolys>("Engine.Polys");
    Poly poly;
    poly.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    poly.actor = brush();
    poly.itemName = Name("Face");
    room.polys->polys.push_back(poly);
    // A mirror writes references outside its exports as None. A surface texture from another
    // package would be a real reference in the file, and the byte comparison below would then
    // fail.
    for (const BspSurf& surf : room.surfaces)
        ASSERT_EQ(surf.texture, nullptr);
    // Every number differs from the others, so two fields swapped on writing or reading are
    // noticed.
    level()->reachSpecs.push_back({.distance = 300, .start = other, .end = light, .collisionRadius = 40,
                                   .collisionHeight = 50, .moveFlags = 3, .pruned = 1});
    level()->reservedFloat = 2.5f;
    // Slots 0 and 3 are filled and the ones between left null, to show that positions are kept.
    // The empty text must come back as an object with an empty string, not as null.
    level()->attachedObjects[0] = text("first block");
    level()->attachedObjects[3] = text("");

    save("RoundTrip");
    ASSERT_EQ(exportNames().front(), "MyLevel");
    EXPECT_EQ(file->exportAt(1).objectFlags & 0x1, 0x1u);
    size_t zones = mapwriter::savedZoneCount(room);
    // Entry 2 is in use through its mask, so the count is at least 3.
    ASSERT_GT(zones, 2u);

    // The model's and the polygon list's native data are those of the
    // resource writers for the same objects and zone count.
    auto original = mirror(originals());
    int32_t modelNumber = exportNumber(&room);
    int32_t polysNumber = exportNumber(room.polys);
    Writer expectedModel, expectedPolys;
    // The zone count is passed in because the writer puts out that many entries; with another
    // count than saveMap used, the bytes would differ.
    writeModelData(*original, expectedModel, room, zones);
    writePolysData(*original, expectedPolys, *room.polys);
    EXPECT_EQ(nativeOf(modelNumber), expectedModel.bytes());
    EXPECT_EQ(nativeOf(polysNumber), expectedPolys.bytes());

    // Loaded back, every list of the model is the same: it writes the same
    // bytes with the loaded objects in place of the originals.
    ULevel* back = reload("RoundTrip");
    ASSERT_NE(back, nullptr);
    // The loaded objects take the same export numbers as the originals, so equal bytes also mean
    // that every reference points to the matching object.
    auto loaded = mirror(reloaded());
    Writer modelAgain, polysAgain;
    ASSERT_NE(back->model, nullptr);
    writeModelData(*loaded, modelAgain, *back->model, zones);
    ASSERT_NE(back->model->polys, nullptr);
    writePolysData(*loaded, polysAgain, *back->model->polys);
    EXPECT_EQ(modelAgain.bytes(), expectedModel.bytes());
    EXPECT_EQ(polysAgain.bytes(), expectedPolys.bytes());
    EXPECT_EQ(back->model->points.size(), room.points.size());
    // Two empty models would also write equal bytes; this rules that out.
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

// The cases pin the rule down: 0x4 gains 0x70000, while 0x10000, already one of those bits, gains
// nothing. 0x80000 and 0x200000 are kept, 0x1000000 is dropped, and being the level adds 0x1, so
// 0x4 becomes 0x70005.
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
    // Belongs to the map package but is not in the level's actor list, so a reference alone must
    // not bring it into the file.
    UObject* outOfList = map->addUnlisted("Engine.Pawn");
    UObject* loose = make<UTexture>("Engine.Texture");
    UObject* mapPackage = level()->outer;
    // Another loaded package: a map written and opened from its file.
    test::TestMapBuilder otherMap("OtherMap");
    otherMap.write(test::sandboxDir());
    Linker* otherLinker = objects::findLinker(Name("OtherMap"));
    if (!otherLinker) otherLinker = objects::openLinkerFromFile(Name("OtherMap"), test::sandboxDir() / "Maps" / "OtherMap.vkm", false);
    // This object comes from a file of its own, so the saved map can refer to it by package and
    // name.
    UObject* foreign = otherLinker->objectAt(1);
    objects::ensureLoaded(foreign);
    // Made at run time in another package, with no file behind it that a loader could find it in.
    UObject* runTime = objects::constructObject(objects::findClass("Engine.Texture"),
                                                objects::findOrCreatePackage(Name("Scratch")), Name(), 0);
    // One pawn holds all five kinds of reference. Only Base, which points into the other map, may
    // survive; the other four have to read back as null.
    writeField(pawn, offsets::Actor::Owner, outOfList);
    writeField(pawn, offsets::Actor::Target, dying);
    writeField(pawn, offsets::Actor::Instigator, mapPackage);
    writeField(pawn, offsets::Actor::Base, foreign);
    writeField(pawn, offsets::Actor::Skin, runTime);
    (void)loose; // referenced by nothing: not written

    save("Reach");
    std::vector<std::string> expected;
    // The order is that of the walk: the level, its actors in list order, its model, then
    // brushModel and brushPolys. As the whole list is compared, it also shows that no other object
    // was written.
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
    // Compared by pointer, because loading has to find the object already in memory and not make a
    // second one.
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
    // This class has a linker and the one made below has none, so the table covers classes of both
    // sorts.
    ASSERT_NE(actorClass->linker, nullptr);
    test::TypeBuilder types(test::TypeBuilder::Registered{}, "Scratch");
    UClass* runTimeClass = types.cls("Made", objects::findClass("Core.Object")).link();
    ASSERT_EQ(runTimeClass->linker, nullptr);
    struct Case {
        UObject* object;
        bool allowed;
    };
    // The map package and the brush in it are refused, while another package itself is allowed.
    // Without a linker, a texture in that other package is refused but a class is allowed.
    for (Case c : {Case{mapPackage, false}, Case{scratch, true}, Case{brush(), false}, Case{actorClass, true},
                   Case{runTime, false}, Case{runTimeClass, true}})
        EXPECT_EQ(mapwriter::allowReference(mapPackage, c.object), c.allowed) << c.object->pathName();
}

TEST_F(MapWriter, FollowsObjectPropertiesOnly) {
    test::TypeBuilder types;
    using enum PropertyType;
    UStruct* inner = types.structure("Inner").prop(ObjectProperty, "Held").link();
    // The flags decide here, not the names: the property called Native has the Transient flag and
    // the one called Transient has NotSaved. Both are left out of the walk, as is the array.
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
    // Only the addresses of these objects matter; each property gets its own, so the result shows
    // which ones were visited.
    std::vector<UObject> objects(8);
    block.at<UObject*>("Plain") = &objects[0];
    block.at<UObject*>("Kind") = &objects[1];
    block.at<UObject*>("Native") = &objects[2];
    block.at<UObject*>("Transient") = &objects[3];
    // An array value is held as raw bytes, so the pointer is copied in as the single element.
    auto& list = block.at<std::vector<uint8_t>>("List");
    list.resize(sizeof(UObject*));
    UObject* listed = &objects[4];
    std::memcpy(list.data(), &listed, sizeof listed);
    block.at<UObject*>("Slots", 0) = &objects[5];
    block.at<UObject*>("Slots", 1) = &objects[6];
    *reinterpret_cast<UObject**>(block.address("Nested")) = &objects[7];

    std::vector<UObject*> seen;
    mapwriter::forEachObjectReference(layout, block.data(), [&](UObject* o) { seen.push_back(o); });
    // The order follows the declaration of the properties, with both slots of the fixed array in
    // turn. Index 2, 3 and 4 are missing: the two flagged properties and the array.
    EXPECT_EQ(seen, (std::vector<UObject*>{&objects[0], &objects[1], &objects[5], &objects[6], &objects[7]}));
    // With no layout or no data, the callback must not run at all.
    mapwriter::forEachObjectReference(nullptr, block.data(), [&](UObject*) { ADD_FAILURE(); });
    mapwriter::forEachObjectReference(layout, nullptr, [&](UObject*) { ADD_FAILURE(); });
}

TEST_F(MapWriter, LoadedMapKeepsItsExportsAndSurfaceTextures) {
    // A map written to a file and opened as the editor opens one.
    test::TestMapBuilder arena("Arena");
    // Nothing refers to these three. They have to be written all the same, because the map was
    // opened from a file that has them as exports; a loose object of a new level is left out.
    UObject* unused = arena.addUnlisted("Engine.Texture");
    auto* fire = dynamic_cast<UFireTexture*>(arena.addUnlisted("Fire.FireTexture"));
    auto* sound = dynamic_cast<USound*>(arena.addUnlisted("Engine.Sound"));
    UObject* doomed = arena.addActor("Engine.Pawn");
    ASSERT_TRUE(fire && sound);
    fire->mips.push_back({.USize = 2, .VSize = 2, .UBits = 1, .VBits = 1, .data = {1, 2, 3, 4}});
    // The first two bytes differ from spark to spark, so a change of order shows.
    for (uint8_t i = 0; i < 3; ++i)
        fire->sparks.push_back({{i, uint8_t(i + 1), 2, 3, 4, 5, 6, 7}});
    sound->format = Name("WAV");
    sound->data = {'R', 'I', 'F', 'F', 9, 8, 7};
    fs::path written = arena.write(test::sandboxDir());
    Linker* opened = objects::openLinkerFromFile(Name("Arena"), written, false);
    auto* loaded = dynamic_cast<ULevel*>(opened->objectAt(1));
    objects::ensureLoaded(loaded);
    objects::flushLoadQueue();
    ASSERT_NE(loaded, nullptr);
    // The actor is deleted from the level before the save.
    std::erase_if(loaded->actors, [&](UObject* a) { return a && a->name == doomed->name; });

    // save() would write the fixture's own level, so this test saves the loaded one itself and
    // fills file by hand for the helpers.
    std::string error;
    fs::path path = at("ArenaSaved");
    ASSERT_TRUE(mapwriter::saveMap(loaded, path, &error)) << error;
    file = PackageFile::open(path);
    std::vector<std::string> names = exportNames();
    for (UObject* kept : std::vector<UObject*>{unused, fire, sound})
        EXPECT_NE(std::find(names.begin(), names.end(), kept->name.toString()), names.end()) << kept->name.toString();
    // The erased actor was an export of the opened file as well, so being one must not carry a
    // deleted actor over into the new file.
    EXPECT_EQ(std::find(names.begin(), names.end(), doomed->name.toString()), names.end());

    // The saved map opens under its own package name, apart from Arena, so the objects checked are
    // read from the new file.
    reload("ArenaSaved");
    auto* fireBack = dynamic_cast<UFireTexture*>(linker->objectAt(exportNumber(fire)));
    auto* soundBack = dynamic_cast<USound*>(linker->objectAt(exportNumber(sound)));
    ASSERT_TRUE(fireBack && soundBack);
    objects::ensureLoaded(fireBack);
    objects::ensureLoaded(soundBack);
    ASSERT_EQ(fireBack->sparks.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(0, std::memcmp(fireBack->sparks[i].bytes, fire->sparks[i].bytes, 8));
    ASSERT_EQ(fireBack->mips.size(), 1u);
    EXPECT_EQ(fireBack->mips[0].data, fire->mips[0].data);
    EXPECT_EQ(soundBack->data, sound->data);
    EXPECT_EQ(soundBack->format, sound->format);
}

TEST_F(MapWriter, TextureUsedOnlyBySurfacesIsWritten) {
    useBoxRoom();
    UTexture* wall = texture();
    UTexture* face = texture();
    ASSERT_FALSE(model()->surfaces.empty());
    // Surfaces and polygons hold their textures in native data, not in object properties, so a
    // walk over properties alone would miss both.
    model()->surfaces[0].texture = wall;
    brushPolys->polys.emplace_back();
    brushPolys->polys[0].vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    brushPolys->polys[0].texture = face;
    save("Surfaces");
    ASSERT_NE(exportNumber(wall), 0);
    ASSERT_NE(exportNumber(face), 0);
    ULevel* back = reload("Surfaces");
    ASSERT_TRUE(back && back->model);
    UObject* onSurface = back->model->surfaces[0].texture;
    ASSERT_NE(onSurface, nullptr);
    EXPECT_EQ(onSurface->name, wall->name);
    auto* polysBack = dynamic_cast<UPolys*>(linker->objectAt(exportNumber(brushPolys)));
    // The list is loaded explicitly before its polygons are read, as is the wall texture below
    // before its mips.
    objects::ensureLoaded(polysBack);
    ASSERT_TRUE(polysBack && polysBack->polys.size() == 1);
    ASSERT_NE(polysBack->polys[0].texture, nullptr);
    EXPECT_EQ(polysBack->polys[0].texture->name, face->name);
    auto* wallBack = dynamic_cast<UTexture*>(onSurface);
    objects::ensureLoaded(wallBack);
    ASSERT_EQ(wallBack->mips.size(), 2u);
    EXPECT_EQ(wallBack->mips[1].data, wall->mips[1].data);
}

// A mesh made in the map package names its skin, a font its page textures,
// only in their native data: the walk follows them, or they reload as None.
TEST_F(MapWriter, SkinsAndFontPagesOfTheMapPackageAreWritten) {
    UTexture* skin = texture();
    UTexture* page = texture();
    auto* mesh = make<ULodMesh>("Engine.LodMesh");
    auto* font = make<UFont>("Engine.Font");
    ASSERT_TRUE(mesh && font);
    // The null entry has to keep its place, which the size of 2 after the reload checks.
    mesh->textures = {skin, nullptr};
    font->pages.push_back({page, {{1, 2, 3, 4}}});
    UObject* pawn = addActor("Engine.Pawn");
    // The pawn's Mesh property is what makes the mesh reachable; the skin is then reached only
    // through the mesh.
    writeField(pawn, offsets::Actor::Mesh, static_cast<UObject*>(mesh));
    // Fonts hang off no actor property of the kit's classes: the level's texts take it.
    level()->attachedObjects[0] = font;
    save("Skinned");
    for (const UObject* written : std::vector<const UObject*>{mesh, skin, font, page})
        EXPECT_NE(exportNumber(written), 0) << written->name.toString();
    reload("Skinned");
    auto* meshBack = dynamic_cast<ULodMesh*>(linker->objectAt(exportNumber(mesh)));
    auto* fontBack = dynamic_cast<UFont*>(linker->objectAt(exportNumber(font)));
    ASSERT_TRUE(meshBack && fontBack);
    objects::ensureLoaded(meshBack);
    objects::ensureLoaded(fontBack);
    objects::flushLoadQueue();
    ASSERT_EQ(meshBack->textures.size(), 2u);
    ASSERT_NE(meshBack->textures[0], nullptr);
    EXPECT_EQ(meshBack->textures[0]->name, skin->name);
    EXPECT_EQ(meshBack->textures[1], nullptr);
    ASSERT_EQ(fontBack->pages.size(), 1u);
    ASSERT_NE(fontBack->pages[0].texture, nullptr);
    EXPECT_EQ(fontBack->pages[0].texture->name, page->name);
}

TEST_F(MapWriter, LevelActorList) {
    UObject* levelInfo = level()->actors[0];
    UObject* live = brush();
    UObject* deleted = addActor("Engine.Pawn");
    UObject* later1 = addActor("Engine.Pawn");
    UObject* later2 = addActor("Engine.Pawn");
    // The actor stays in the lists below, so the writer has to leave it out by this mark.
    deleted->pendingKill = true;
    struct Case {
        std::vector<UObject*> actors;
        std::vector<UObject*> written;
    };
    // Positions 0 and 1 are fixed, later ones close up. In the first case the null at 1 stays and
    // the deleted actor at 2 goes. In the second the deleted actor at 1 becomes null and the null
    // at 3 goes, so five entries become four.
    std::vector<Case> cases = {
        {{levelInfo, nullptr, deleted, live}, {levelInfo, nullptr, live}},
        {{levelInfo, deleted, later1, nullptr, later2}, {levelInfo, nullptr, later1, later2}},
        {{}, {}},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(run);
        level()->actors = c.actors;
        // Each run has its own package name, so reload() opens a new package and does not meet
        // objects of an earlier run.
        std::string name = "Actors" + std::to_string(run++);
        save(name);
        PackageReader data = nativeReader(1);
        // The level's data starts with two numbers that must both be the shortened length, not the
        // length in memory.
        EXPECT_EQ(data.readI32(), int32_t(c.written.size()));
        EXPECT_EQ(data.readI32(), int32_t(c.written.size()));
        ULevel* back = reload(name);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->actors.size(), c.written.size());
        for (size_t i = 0; i < c.written.size(); ++i)
            EXPECT_EQ(nameOf(back->actors[i]), nameOf(c.written[i])) << i;
    }
}

TEST_F(MapWriter, ZoneCount) {
    UObject* zoneInfo = addActor("Engine.ZoneInfo");
    struct Case {
        const char* what;
        std::function<void(UModel&)> fill;
        size_t zones;
    };
    // The count is one more than the highest zone index in use anywhere. In the first case
    // zones[3] alone would give 4 and leaf zone 6 gives 7, but node zone 7 wins with 8.
    std::vector<Case> cases = {
        {"entry 4, leaf zone 6, node zone 7",
         [&](UModel& m) {
             m.zones[3].zoneActor = zoneInfo;
             m.zones[1].connectivity = 0x3;
             m.leaves.push_back({.zone = 6});
             m.leaves.push_back({.zone = 2});
             BspNode node;
             node.zone[0] = 1;
             node.zone[1] = 7;
             m.nodes.push_back(node);
         },
         8},
        {"every entry with an actor",
         [&](UModel& m) {
             for (BspZone& zone : m.zones)
                 zone.zoneActor = zoneInfo;
         },
         64},
        {"nothing in use", [](UModel&) {}, 0},
        {"only a visibility mask on the last entry", [](UModel& m) { m.zones[63].extraMask = 1; }, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one model, so the three places a zone can be named are emptied before
        // each.
        model()->zones.fill({});
        model()->leaves.clear();
        model()->nodes.clear();
        c.fill(*model());
        EXPECT_EQ(mapwriter::savedZoneCount(*model()), c.zones);
    }
}

TEST_F(MapWriter, SavedZonesReloadToTheSameTable) {
    UObject* zoneInfo = addActor("Engine.ZoneInfo");
    // None, some and all of the entries: the two limits and a table that is cut short.
    for (size_t used : {size_t(0), size_t(5), size_t(64)}) {
        SCOPED_TRACE(used);
        // Each used entry gets its own two numbers, such as 0x14 and 0x24 for entry 4, so a
        // shifted table does not pass.
        for (size_t i = 0; i < UModel::ZoneCount; ++i)
            model()->zones[i] = i < used ? BspZone{zoneInfo, 0x10 + i, 0x20 + i, 0} : BspZone{};
        std::string name = "Zones" + std::to_string(used);
        save(name);
        PackageReader data = nativeReader(exportNumber(model()));
        // The zone count has no fixed offset; everything before it must be read in file order.
        // Five empty lists are expected, so this test has to leave the box room out.
        readBox(data);
        readSphere(data);
        for (int list = 0; list < 5; ++list) // vectors, points, nodes, surfaces, vertex pool: all empty
            EXPECT_EQ(data.readCompactIndex(), 0);
        data.readI32();
        EXPECT_EQ(data.readI32(), int32_t(used));
        ULevel* back = reload(name);
        ASSERT_TRUE(back && back->model);
        // Goes through the whole table, so entries past the saved count are checked to come back
        // in their default state.
        for (size_t i = 0; i < UModel::ZoneCount; ++i) {
            const BspZone& z = back->model->zones[i];
            EXPECT_EQ(nameOf(z.zoneActor), nameOf(model()->zones[i].zoneActor)) << i;
            EXPECT_EQ(z.connectivity, model()->zones[i].connectivity) << i;
            EXPECT_EQ(z.extraMask, model()->zones[i].extraMask) << i;
        }
    }
}

TEST_F(MapWriter, NativeLayoutsOnTheBytes) {
    UTexture* plain = texture();
    UTexture* packed = texture();
    packed->compressedMips.push_back({.USize = 4, .VSize = 4, .UBits = 2, .VBits = 2, .data = std::vector<uint8_t>(8, 0xAA)});
    // The flag is set by writing its whole 32-bit word through the property's address. It goes
    // with the compressed list, and only this texture is expected to have two mip lists.
    uint8_t* hasComp = packed->propertyValue(Name("bHasComp"), 0);
    ASSERT_NE(hasComp, nullptr);
    uint32_t one = 1;
    std::memcpy(hasComp, &one, sizeof one);
    auto* palette = make<UPalette>("Engine.Palette");
    for (uint32_t i = 0; i < 256; ++i)
        palette->colors.push_back(0x01020300u + i);
    // Referenced from actors so that the walk finds them.
    UObject* holder = addActor("Engine.Pawn");
    writeField(holder, offsets::Actor::Texture, static_cast<UObject*>(plain));
    writeField(holder, offsets::Actor::Skin, static_cast<UObject*>(packed));
    level()->attachedObjects[0] = text("");
    level()->attachedObjects[1] = text("body");
    level()->url = "Elsewhere?Game=Ring#door";
    UObject* paletteHolder = addActor("Engine.Pawn");
    writeField(paletteHolder, offsets::Actor::Sprite, static_cast<UObject*>(palette));
    save("Layouts");

    // Mip lists: every end offset is the file offset of the mip's USize.
    for (UTexture* t : {plain, packed}) {
        SCOPED_TRACE(t->name.toString());
        int32_t number = exportNumber(t);
        ASSERT_NE(number, 0);
        PackageReader data = nativeReader(number);
        size_t lists = 0;
        // A texture does not say here how many lists it has, so they are counted until the
        // export's data ends.
        while (data.tell() < size_t(file->exportAt(number).serialOffset + file->exportAt(number).serialSize)) {
            ++lists;
            uint8_t count = data.readU8();
            for (uint8_t m = 0; m < count; ++m) {
                // The stored end is a position in the file, not in the export. For a 4x4 mip whose
                // list starts at 1000, the count is at 1000, the end at 1001, the size at 1005 and
                // the sixteen data bytes at 1006, so the end must be 1022.
                uint32_t end = data.readU32();
                int32_t size = data.readCompactIndex();
                data.skip(size_t(size));
                EXPECT_EQ(end, data.tell());
                data.readI32();
                data.readI32();
                data.readU8();
                data.readU8();
            }
        }
        EXPECT_EQ(lists, t == packed ? 2u : 1u);
    }

    std::vector<uint8_t> colours = nativeOf(exportNumber(palette));
    // The count 256 takes two bytes as a compact index: 0x40 says that another byte follows and
    // holds the low six bits, 0, and 0x04 adds 4 times 64. Then come 256 colours of four bytes.
    ASSERT_EQ(colours.size(), 2u + 1024u);
    EXPECT_EQ(colours[0], 0x40);
    EXPECT_EQ(colours[1], 0x04);
    // The first colour, 0x01020300, is stored low byte first, so 0x00 is at index 2 and 0x01 at
    // index 5.
    EXPECT_EQ(colours[2], 0x00);
    EXPECT_EQ(colours[5], 0x01);

    // Eight zero bytes come before the string, as for the other text below, and the ninth is the
    // length of the empty string.
    EXPECT_EQ(nativeOf(exportNumber(level()->attachedObjects[0])), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<uint8_t> body = nativeOf(exportNumber(level()->attachedObjects[1]));
    ASSERT_GE(body.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 8), std::vector<uint8_t>(8, 0));

    PackageReader data = nativeReader(1);
    int32_t count = data.readI32();
    data.readI32();
    // The actor references vary in length, so each is read to arrive at the fields after them.
    for (int32_t i = 0; i < count; ++i)
        data.readCompactIndex();
    // These values are expected although url was set to something else above, so what the level
    // holds there must not reach the file.
    EXPECT_EQ(data.readString(), "varkan");
    EXPECT_EQ(data.readString(), "");
    EXPECT_EQ(data.readString(), "Index.vkm");
    EXPECT_EQ(data.readString(), "");
    EXPECT_EQ(data.readCompactIndex(), 0);
    EXPECT_EQ(data.readU32(), 7777u);
    EXPECT_EQ(data.readI32(), 1);
}

TEST_F(MapWriter, SavingTwiceGivesTheSameTablesAndData) {
    useBoxRoom();
    addActor("Engine.Pawn");
    level()->attachedObjects[2] = text("notes");
    // The export table and every export's data; the header's identifier is
    // new for every file.
    auto tablesAndData = [&] {
        // Copies everything, because the second save replaces file and with it the bytes it holds.
        // Each entry is taken as raw bytes, so every field of it is compared.
        std::vector<std::vector<uint8_t>> parts;
        for (size_t i = 0; i < file->exports().size(); ++i) {
            const PackageFile::ExportEntry& e = file->exports()[i];
            const auto* entry = reinterpret_cast<const uint8_t*>(&e);
            parts.emplace_back(entry, entry + sizeof e);
            auto bytes = file->bytes().subspan(size_t(e.serialOffset), size_t(e.serialSize));
            parts.emplace_back(bytes.begin(), bytes.end());
        }
        return parts;
    };
    save("Twice");
    auto first = tablesAndData();
    // Saved under the same name again, so nothing but the act of saving differs between the two.
    save("Twice");
    EXPECT_EQ(tablesAndData(), first);
    // Every export gives two parts, so more than 10 means at least six exports and keeps the
    // comparison from passing on a nearly empty file.
    EXPECT_GT(first.size(), 10u);
}

TEST_F(MapWriter, ScriptClassOfTheMapPackageReloads) {
    test::TypeBuilder types(test::TypeBuilder::Registered{}, level()->outer->name.toString());
    UClass* local = types.cls("LocalThing", objects::findClass("Core.Object")).link();
    // Nothing else refers to the class, so this slot is what brings it into the file.
    level()->attachedObjects[5] = local;
    save("WithClass");
    ASSERT_NE(exportNumber(local), 0);
    // The list is shared, so it is emptied to leave only the problems of this reload.
    objects::loadProblems().clear();
    ULevel* back = reload("WithClass");
    ASSERT_NE(back, nullptr);
    auto* classBack = dynamic_cast<UClass*>(back->attachedObjects[5]);
    ASSERT_NE(classBack, nullptr);
    objects::ensureLoaded(classBack);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    // The parent class lives in Core, so this shows that a reference out of the map package is
    // found again on loading.
    ASSERT_NE(classBack->superField, nullptr);
    EXPECT_EQ(classBack->superField->name, Name("Object"));
}

TEST_F(MapWriter, PackageNameIsTheStem) {
    // Only the last extension goes, so Arena.old.vkm keeps its .old. Directories are dropped, and
    // a name without an extension stays as it is.
    for (auto [path, name] : {std::pair{"Arena.vkm", "Arena"}, std::pair{"Arena", "Arena"},
                              std::pair{"Arena.old.vkm", "Arena.old"}, std::pair{"/maps/x/Arena.vkm", "Arena"}})
        EXPECT_EQ(mapwriter::packageNameFor(path), name) << path;
}

} // namespace
} // namespace vc
