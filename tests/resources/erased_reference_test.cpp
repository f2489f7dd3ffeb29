/*
 * Builds a font, a mesh, a model and a level that name a doomed texture, a kept one and a polygon
 * list, then erases the first texture and the list in one call. Slots that named the erased
 * objects must read null, while those naming the kept texture and the model hold their value.
 * Erasing the model last clears the level's pointer to it.
 */
#include "engine/core/erasure.h"
#include "tests/resources/resource_fixture.h"

namespace vc::test {
namespace {

using ErasedReferenceTest = ResourceTest;

// Resource objects name others by plain pointers; erasing what they name must
// leave them null, not dangling (a font would load a freed page texture).
TEST_F(ErasedReferenceTest, ReferencesToAnErasedObjectBecomeNull) {
    auto* texture = make<UTexture>("Texture", "Page");
    auto* kept = make<UTexture>("Texture", "Kept");
    auto* polys = make<UPolys>("Polys", "Brush");
    auto* model = make<UModel>("Model", "Bsp");

    auto* font = make<UFont>("Font", "Small");
    font->pages.resize(2);
    font->pages[0].texture = texture;
    font->pages[0].glyphs.resize(1);
    font->pages[1].texture = kept;
    auto* mesh = make<ULodMesh>("LodMesh", "Body");
    mesh->textures = {texture, kept};
    polys->polys.resize(1);
    polys->polys[0].texture = texture;
    polys->polys[0].actor = texture;
    model->surfaces.resize(1);
    model->surfaces[0].texture = texture;
    // A texture fills the actor, zone and path slots too: what counts is the object named, not its
    // class.
    model->surfaces[0].actor = texture;
    model->zones[3].zoneActor = texture;
    model->lights = {texture, kept};
    model->polys = polys;
    auto* level = make<ULevel>("Level", "MyLevel");
    level->actors = {texture, kept};
    level->model = model;
    level->reachSpecs.resize(1);
    level->reachSpecs[0].start = texture;
    level->reachSpecs[0].end = texture;
    level->attachedObjects[5] = texture;

    objects::eraseObjects({texture, polys});

    // Starting at kept gives the null below its meaning: glyph() has to write page 0's cleared
    // texture over it.
    UTexture* page = kept;
    ASSERT_NE(font->glyph(0, &page), nullptr);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(font->pages[1].texture, kept);
    // Lists keep their length: the erased entry turns null in place, so kept stays at index 1.
    EXPECT_EQ(mesh->textures, (std::vector<UObject*>{nullptr, kept}));
    EXPECT_EQ(model->surfaces[0].texture, nullptr);
    EXPECT_EQ(model->surfaces[0].actor, nullptr);
    EXPECT_EQ(model->zones[3].zoneActor, nullptr);
    EXPECT_EQ(model->lights, (std::vector<UObject*>{nullptr, kept}));
    EXPECT_EQ(model->polys, nullptr);
    EXPECT_EQ(level->actors, (std::vector<UObject*>{nullptr, kept}));
    EXPECT_EQ(level->reachSpecs[0].start, nullptr);
    EXPECT_EQ(level->reachSpecs[0].end, nullptr);
    EXPECT_EQ(level->attachedObjects[5], nullptr);
    EXPECT_EQ(level->model, model);

    objects::eraseObjects({model});
    EXPECT_EQ(level->model, nullptr);
}

} // namespace
} // namespace vc::test
