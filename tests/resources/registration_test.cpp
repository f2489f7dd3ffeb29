/*
 * Checks which C++ type is created for a class name when objects are loaded or made fresh.
 * Factories are kept by class name in one registry; a loaded object whose class has no factory of
 * its own takes that of its nearest registered ancestor. The tests save objects to a package and
 * load them back, or call the factories directly, and compare exact types, since a cast to a base
 * class would also accept a more derived object.
 */
#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "engine/core/script_record_writer.h"
#include "tests/resources/resource_fixture.h"
#include "tests/support/type_builder.h"

#include <typeinfo>

namespace vc::test {
namespace {

// Saves script classes with their records and resources with their native data.
void writeBoth(PackageWriter& writer, UObject* object, Writer& out) {
    // The writer takes a single callback, and this package mixes a script class with resources, so
    // both functions run for each export.
    writeScriptRecord(writer, object, out);
    writeResourceNativeData(writer, object, out);
}

class RegistrationTest : public ResourceTest {};

TEST_F(RegistrationTest, ExportsGetTheObjectOfTheirNearestNativeClass) {
    auto* model = make<UModel>("Model", "M");
    TypeBuilder types(TypeBuilder::Registered{}, "Scripted");
    // A script class with no factory under its own name. Its instance must come back as a plain
    // UTexture, inherited from Texture.
    UClass* subclass = types.cls("PlainTexture", engineClass("Texture")).link();
    types.defaultObject(subclass);
    auto* plain = dynamic_cast<UTexture*>(objects::constructObject(subclass, types.package(), Name("P"), 0));
    ASSERT_NE(plain, nullptr);
    plain->mips.push_back({.USize = 1, .VSize = 1, .data = {7}});
    auto* fire = dynamic_cast<UFireTexture*>(
        objects::constructObject(objects::findClass("Fire.FireTexture"), nullptr, Name("F"), 0));
    ASSERT_NE(fire, nullptr);
    fire->mips.push_back({.USize = 2, .VSize = 1, .data = {1, 2}});
    fire->sparks.push_back({{9, 1, 2, 3, 4, 5, 6, 7}});

    PackageWriter writer(Name("Saved"));
    // The order fixes the export numbers, which start at 1: the model is 1, the class 2, the plain
    // texture 3 and the fire texture 4. In the loaded list they are at 0 to 3.
    for (UObject* object : {static_cast<UObject*>(model), static_cast<UObject*>(subclass),
                            static_cast<UObject*>(plain), static_cast<UObject*>(fire)})
        writer.addExport(object, nullptr);
    writer.setNativeWriter(writeBoth);
    std::filesystem::path path = sandboxDir() / "Saved.v";
    ASSERT_TRUE(writer.save(path));
    Linker* linker = objects::openLinkerFromFile(Name("Saved"), path, false);
    // The problem list is shared, so it is emptied here to make the final check speak for this
    // package alone.
    objects::loadProblems().clear();
    std::vector<UObject*> loaded;
    for (int32_t i = 1; i <= 4; ++i)
        loaded.push_back(linker->objectAt(i));
    // The model's own data has no writer here, so only its kind is checked.
    EXPECT_EQ(typeOf(loaded[0]), typeid(UModel));
    for (UObject* object : {loaded[2], loaded[3]})
        objects::ensureLoaded(object);
    // The static_cast on the next line relies on this exact match, so a mismatch has to end the
    // test here.
    ASSERT_EQ(typeOf(loaded[2]), typeid(UTexture));
    EXPECT_EQ(static_cast<UTexture*>(loaded[2])->mips[0].data, std::vector<uint8_t>{7});
    ASSERT_EQ(typeOf(loaded[3]), typeid(UFireTexture));
    auto* fireBack = static_cast<UFireTexture*>(loaded[3]);
    EXPECT_EQ(fireBack->mips[0].data, (std::vector<uint8_t>{1, 2}));
    ASSERT_EQ(fireBack->sparks.size(), 1u);
    // The last of the eight spark bytes shows that the whole spark was read.
    EXPECT_EQ(fireBack->sparks[0].bytes[7], 7);
    // Each read exactly its own data.
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
}

TEST_F(RegistrationTest, RegisteringANameAgainReplacesItsFactory) {
    struct OtherTexture : UTexture {};
    auto* texture = make<UTexture>("Texture", "T");
    // The original is made before the factory is replaced and so is a plain UTexture; only the
    // object created while loading can have the new type.
    objects::registerClassFactory(Name("Texture"), [] { return std::make_unique<OtherTexture>(); });
    EXPECT_EQ(typeOf(roundTrip({texture})[0]), typeid(OtherTexture));
}

TEST_F(RegistrationTest, FreshObjectsAndOwnership) {
    auto& factories = objects::registry().classFactories;
    // Called directly, a factory hands over ownership, so this object is destroyed when the
    // pointer goes out of scope.
    std::unique_ptr<UObject> font = factories.at(Name("Font"))();
    EXPECT_EQ(static_cast<UFont*>(font.get())->charsPerPage, 256u);
    EXPECT_TRUE(static_cast<UFont*>(font.get())->pages.empty());
    // There is no file behind a fresh object, so it must already count as loaded.
    EXPECT_TRUE(font->loaded);
    std::unique_ptr<UObject> fresh = factories.at(Name("Model"))();
    auto* model = dynamic_cast<UModel*>(fresh.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->revision, 1u);
    EXPECT_TRUE(model->surfaces.empty() && model->points.empty() && model->lightBits.empty());
    EXPECT_EQ(model->polys, nullptr);
    EXPECT_EQ(model->objectClass, nullptr);

    // Destroying a model leaves what it names alive.
    auto* live = make<UModel>("Model", "Live");
    auto* polys = make<UPolys>("Polys", "Polys");
    auto* texture = make<UTexture>("Texture", "Wall");
    polys->polys.resize(3);
    live->polys = polys;
    live->surfaces.push_back({.texture = texture});
    live->lightBits.assign(100, 1);
    // Only the model is erased. The model points to the polys and the texture without owning them,
    // so both must still be readable below; three polys give the check something to lose.
    objects::eraseObjects({live});
    EXPECT_EQ(polys->polys.size(), 3u);
    EXPECT_EQ(texture->name, Name("Wall"));
}

TEST(RegistrationOrder, BothFunctionsRegisterEveryClass) {
    registerEngineResources();
    registerMeshResources();
    auto& factories = objects::registry().classFactories;
    // A type_info cannot be copied, so the table holds pointers to them.
    const std::pair<const char*, const std::type_info*> expected[] = {
        {"Palette", &typeid(UPalette)},     {"Texture", &typeid(UTexture)},
        {"Font", &typeid(UFont)},           {"Sound", &typeid(USound)},
        {"Music", &typeid(UMusic)},         {"Polys", &typeid(UPolys)},
        {"Primitive", &typeid(UPrimitive)}, {"Model", &typeid(UModel)},
        {"Level", &typeid(ULevel)},         {"Mesh", &typeid(UMesh)},
        {"LodMesh", &typeid(ULodMesh)},     {"FireTexture", &typeid(UFireTexture)},
    };
    for (auto [name, type] : expected) {
        // Looking up a missing name with at would throw, so the test stops here first and reports
        // the name.
        ASSERT_TRUE(factories.contains(Name(name))) << name;
        std::unique_ptr<UObject> object = factories.at(Name(name))();
        EXPECT_EQ(typeOf(object.get()), *type) << name;
    }
}

} // namespace
} // namespace vc::test
