/*
 * Keeps a table from latent action numbers to poll functions and runs the one an actor's state
 * frame waits on. A poll ends the wait by setting latentAction to 0; until then each
 * runLatentAction call polls again. Polls must be registered first, because an action without one
 * is cleared at once.
 */
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/animation.h"

namespace vc {

// Built on first use, so registering during static initialisation works too.
LatentPollTable& latentPollTable() {
    static LatentPollTable table;
    return table;
}

void registerLatentPoll(int32_t id, LatentPoll poll) {
    latentPollTable().polls[id] = poll;
}

LatentPoll findLatentPoll(int32_t id) {
    const auto& polls = latentPollTable().polls;
    const auto found = polls.find(id);
    return found == polls.end() ? nullptr : found->second;
}

void runLatentAction(UObject* actor, float delta) {
    StateFrame* frame = actor ? actor->stateFrameData.get() : nullptr;
    if (!frame || frame->latentAction == 0) return;
    if (LatentPoll poll = findLatentPoll(frame->latentAction))
        poll(actor, *frame, delta);
    else
        frame->latentAction = 0;
}

// With delta 0.1, a wait with 0.04 left ends now, while 0.06 left takes one more tick.
void latentSleepPoll(UObject* actor, StateFrame& frame, float delta) {
    const float left = readField<float>(actor, offsets::Actor::LatentFloat) - delta;
    writeField(actor, offsets::Actor::LatentFloat, left);
    // Ends on the tick whose end lies nearest the requested time.
    if (left < 0.5f * delta) frame.latentAction = 0;
}

void latentFinishAnimPoll(UObject* actor, StateFrame& frame, float) {
    if (readBoolField(actor, offsets::Actor::bAnimFinished)) frame.latentAction = 0;
}

void latentFinishInterpolationPoll(UObject* actor, StateFrame& frame, float) {
    if (!readBoolField(actor, offsets::Actor::bInterpolating)) frame.latentAction = 0;
}

} // namespace vc
