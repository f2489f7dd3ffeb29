#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/animation.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

namespace A = vc::offsets::Actor;

// Bare actors: a class holding only the properties the animation tick reads,
// each playing a looping ten-frame sequence of one mesh from its own position.
struct AnimatedActors {
    vc::UClass actorClass;
    vc::UMesh mesh;
    std::vector<std::unique_ptr<vc::UObject>> owned;
    std::vector<vc::UObject*> actors;

    explicit AnimatedActors(size_t count) {
        int64_t at = 0;
        for (int64_t* offset : {&A::AnimFrame, &A::AnimRate, &A::TweenRate, &A::AnimLast, &A::AnimMinRate,
                                &A::OldAnimRate, &A::LatentFloat})
            *offset = (at += 4) - 4;
        for (int64_t* offset :
             {&A::AnimSequence, &A::bAnimLoop, &A::bAnimFinished, &A::bAnimNotify, &A::bDeleteMe})
            *offset = (at += 4) - 4;
        A::Velocity = at;
        at += 12;
        A::SimAnim = at;
        at += 16;
        at = (at + 7) & ~int64_t(7);
        A::Mesh = at;
        at += 8;
        actorClass.size = at;
        mesh.sequences = {vc::MeshSequence{vc::Name("Run"), vc::Name(), 0, 10, 10.0f, {}}};
        for (size_t i = 0; i < count; ++i) {
            auto actor = std::make_unique<vc::UObject>();
            actor->objectClass = &actorClass;
            actor->values = vc::allocateValueBlock(actorClass.size);
            vc::writeField<vc::UObject*>(actor.get(), A::Mesh, &mesh);
            vc::playAnimation(actor.get(), vc::Name("Run"), true, 1.0f + 0.01f * float(i % 50), 0.0f, 0.0f);
            vc::writeField(actor.get(), A::AnimFrame, float(i % 90) / 100.0f);
            actors.push_back(actor.get());
            owned.push_back(std::move(actor));
        }
    }
};

// The animation part of the actor tick for the 300 ticking actors of a
// 1,000-actor level: advance each animation and poll its (absent) latent action.
void BM_AnimationTick300(benchmark::State& state) {
    AnimatedActors world(300);
    for (auto _ : state) {
        for (vc::UObject* actor : world.actors) {
            vc::advanceAnimation(actor, 1.0f / 60.0f);
            vc::runLatentAction(actor, 1.0f / 60.0f);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 300);
}
BENCHMARK(BM_AnimationTick300);

} // namespace
