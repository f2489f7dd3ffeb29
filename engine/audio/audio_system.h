#pragma once

namespace vc {
class UObject;
}

namespace vc::audio {

// The process-wide audio system, as far as the world uses it. The engine
// stand-ins define the call until the output device and voices exist.
class AudioSystem {
public:
    // Stops the actor's looping voices and detaches its other voices from it.
    static void stopActorSounds(UObject* actor);
};

} // namespace vc::audio
