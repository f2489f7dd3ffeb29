// Stand-in for the audio system's music status until music control exists:
// the status is what the tests set.

#include "engine/audio/audio_system.h"

namespace vc::audio {

MusicState& standinMusicState();
MusicState& standinMusicState() {
    static MusicState state;
    return state;
}

MusicState AudioSystem::musicState() {
    return standinMusicState();
}

} // namespace vc::audio
