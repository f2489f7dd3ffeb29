// The asset verbs: the last sub-dispatcher of the command language. Imports,
// saves, browses, plays and previews content; every content panel acts only
// by running one of these lines.

#include "compiler/content_packages.h"
#include "compiler/script_package.h"
#include "editor/assets/asset_handlers.h"
#include "editor/brush/argument_reader.h"
#include "editor/geometry/poly.h"
#include "editor/panels/content_lists.h"
#include "editor/panels/content_panels.h"
#include "engine/core/command_grammar.h"

#include "engine/audio/audio_system.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <unordered_map>

namespace vc::editor {
namespace {

// The command line up to its second blank; the whole line when it has none
// (or its only blank ends it).
std::string replyHead(const std::string& line) {
    const size_t first = line.find(' ');
    // "TEXTURE IMPORT FILE=a.pcx" is cut to "TEXTURE IMPORT", which then heads the status text.
    if (first == std::string::npos || first + 1 == line.size()) return line;
    const size_t second = line.find(' ', first + 1);
    return second == std::string::npos ? line : line.substr(0, second);
}

// Drops whether the key was found, so callers treat an empty value as a missing one.
std::string stringParam(const std::string& arguments, const char* key) {
    std::string value;
    compiler::parseString(arguments, key, value);
    return value;
}

// The object at the path, loaded with its package's queued exports; null
// when there is none or its package cannot be read.
UObject* loadAny(const std::string& path) {
    try {
        UObject* object = objects::loadObject(path, nullptr);
        objects::flushLoadQueue();
        return object;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// A package name that can stand as a file name below the user data folder.
bool safePackageFileName(const std::string& name) {
    // The explicit length 3 keeps the zero character in the set; built from the literal alone, the
    // string would end before it.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Runs a follow-up line on the package; what it says and whether it throws
// leaves the import's reply alone.
void runQuietly(UObject* package, const std::string& line) {
    std::vector<std::string> ignored;
    try {
        compiler::runAssetCommand(package, {}, line, ignored);
    } catch (const std::exception&) {
    }
}

// Holds a pointer to member instead of a value, so the one static table can read the package field
// of whichever panels object runs the verb.
struct DialogRow {
    const char* key;
    const char* title;
    const char* tab;
    std::string ContentPanels::*package;
};

} // namespace

// Audio starts on first need. A failed start leaves the flag false, and the next call tries again.
bool ContentPanels::ensureAudioStarted() {
    if (!audioStarted) audioStarted = audio::AudioSystem::instance().init();
    return audioStarted;
}

// Shared by the import verbs: takes the package from the arguments, runs the line on it and turns
// the outcome into a status text. The package name is handed back even on failure. On failure the
// status is the exception's text, else the first log message, else "import failed".
bool ContentPanels::runImportLine(const std::string& arguments, const std::string& line,
                                  std::string& packageName) {
    packageName = stringParam(arguments, "PACKAGE=");
    if (packageName.empty()) {
        statusText = "missing PACKAGE=";
        return false;
    }
    std::vector<std::string> log;
    bool ok = false;
    std::string thrown;
    try {
        std::error_code error;
        // The overload with an error code gives an empty path on failure instead of throwing.
        const std::filesystem::path directory = std::filesystem::current_path(error);
        ok = compiler::runAssetCommand(objects::findOrCreatePackage(Name(packageName)), directory, line, log);
    } catch (const std::exception& error) {
        thrown = error.what();
        if (thrown.empty()) thrown = "import failed";
    }
    // Printed before the outcome is examined, so messages gathered ahead of an exception or a
    // failure are not lost.
    for (const std::string& message : log)
        std::cerr << message << '\n';
    if (!thrown.empty()) {
        statusText = thrown;
        std::cerr << thrown << '\n';
        return false;
    }
    if (!ok) {
        statusText = log.empty() ? "import failed" : log.front();
        return false;
    }
    // Reached only after success; the name stays in the list of modified packages until
    // saveContentVerb has saved it.
    addUniqueName(modifiedContentPackages, packageName);
    statusText = replyHead(line) + " into " + packageName;
    return true;
}

void ContentPanels::textureFollowUp(const std::string& arguments, const std::string& packageName,
                                    bool created) {
    // The package has to be browsed before the loop below searches browserTextures for the new
    // object.
    browseTexturePackage(packageName);
    browserTabRequest = "textures";
    std::string name;
    if (!compiler::parseString(arguments, "NAME=", name)) {
        // Without a NAME= the texture is looked for under the file's stem: FILE=art/Brick.pcx
        // gives "Brick".
        name = std::filesystem::path(stringParam(arguments, "FILE=")).stem().string();
    }
    for (UObject* object : browserTextures) {
        auto* texture = dynamic_cast<UTexture*>(object);
        if (!texture || !equalsIgnoreCase(texture->name.toString(), name)) continue;
        currentTexture = texture;
        setCurrentTexture(texture);
        // A newly created texture also opens its properties; an imported one is only made current.
        if (created) {
            texturePropertiesTexture = texture;
            texturePropertiesOpen = true;
        }
    }
}

// Completes a mesh import with a default sequence and an optional scale, then shows the mesh. If
// no mesh of that name is found it does nothing, and the import still counts as successful.
void ContentPanels::meshFollowUp(const std::string& arguments, const std::string& packageName) {
    const std::string meshName = stringParam(arguments, "MESH=");
    UMesh* mesh = nullptr;
    for (UObject* object : objectsOfClass(packageName, {"Mesh", "LodMesh"}))
        if (equalsIgnoreCase(object->name.toString(), meshName)) mesh = dynamic_cast<UMesh*>(object);
    if (!mesh) return;
    UObject* package = objects::findOrCreatePackage(Name(packageName));
    // A mesh without sequences gets one named All over its full length: 30 frames give
    // NUMFRAMES=30. The lower limit of 1 covers a mesh that reports no frames.
    if (mesh->sequences.empty())
        runQuietly(package, "MESH SEQUENCE MESH=" + meshName + " SEQ=All STARTFRAME=0 NUMFRAMES=" +
                                std::to_string(std::max(mesh->frameCount, 1)));
    // The parsed number only tells whether a scale was given. The command receives the text from
    // X= onwards, so with "MESH=Crate X=0.1 Y=0.1 Z=0.2" all three factors are passed on.
    float scale = 0.0f;
    if (compiler::parseFloat(arguments, "X=", scale))
        if (const size_t at = arguments.find("X="); at != std::string::npos)
            runQuietly(package, "MESHMAP SCALE MESHMAP=" + meshName + " " + arguments.substr(at));
    browseMeshPackage(packageName);
    browserTabRequest = "meshes";
    setCurrentMesh(mesh);
}

// Takes a package name and an optional path. Every failure, thrown or reported, ends in the same
// status line, which is also printed to the error stream.
bool ContentPanels::saveContentVerb(const std::string& arguments) {
    ArgumentReader in(arguments);
    const std::string name = in.word();
    std::string path = in.word();
    std::string error;
    bool ok = false;
    // The name has to work as a file name only when no path is given, since the default path is
    // used in that case.
    if (path.empty() && !safePackageFileName(name)) {
        error = "bad package name " + name;
    } else {
        UObject* package = objects::findOrCreatePackage(Name(name));
        try {
            // Contents are loaded before they are collected, so objects still only on disk count
            // too. Because findOrCreatePackage also accepts an unknown name, the emptiness test is
            // what stops a mistyped one from being saved as an empty package.
            compiler::loadPackageContents(package);
            if (compiler::collectPackageObjects(package).empty()) {
                error = "package " + name + " holds no objects";
            } else {
                if (path.empty()) path = compiler::defaultContentPackagePath(package).string();
                ok = compiler::saveContentPackage(package, path, &error);
            }
        } catch (const std::exception& thrown) {
            error = thrown.what();
        }
    }
    statusText = ok ? "saved " + path : "save failed: " + error;
    std::cerr << statusText << '\n';
    // The modified mark goes only after a successful save, and in any spelling, since the entries
    // are compared without case.
    if (ok)
        std::erase_if(modifiedContentPackages,
                      [&name](const std::string& entry) { return equalsIgnoreCase(entry, name); });
    return ok;
}

bool ContentPanels::playSoundVerb(const std::string& path) {
    auto* sound = dynamic_cast<USound*>(loadAny(path));
    if (!sound) {
        soundVoice = 0;
        statusText = "cannot play " + path;
        return false;
    }
    selectedSound = sound;
    audio::AudioSystem& audio = audio::AudioSystem::instance();
    // The previous preview is stopped first, so the new sound does not play over it.
    if (soundVoice != 0) audio.stopSound(soundVoice);
    // Voice 0 means no sound: audio that did not start and a playSound that gave no voice both end
    // as "cannot play". The sound stays selected in either case.
    soundVoice = ensureAudioStarted() ? audio.playSound(sound, nullptr, 0, listenerLocation(), false, false,
                                                        1.0f, 4096.0f, 1.0f)
                                      : 0;
    statusText = soundVoice != 0 ? "playing " + sound->name.toString() : "cannot play " + path;
    return soundVoice != 0;
}

bool ContentPanels::playMusicVerb(const std::string& path) {
    auto* music = dynamic_cast<UMusic*>(loadAny(path));
    // The order avoids starting audio for a path that is not music. Unlike with sounds, the
    // selection changes only once audio is running.
    if (!music || !ensureAudioStarted()) {
        statusText = "cannot play " + path;
        return false;
    }
    selectedMusic = music;
    audio::AudioSystem::instance().playMusic(music, 0, 0);
    statusText = "playing " + music->name.toString();
    return true;
}

// Replays a mouse stroke: press at the first point, optionally drag to a second, then release. "10
// 20 left 40 50" paints at both points and releases at 40 50; "10 20 right" paints and releases at
// 10 20. Any button word other than "right" paints as the left one.
bool ContentPanels::paintFractalVerb(const std::string& arguments) {
    ArgumentReader in(arguments);
    const auto x = in.number<std::int32_t>(0);
    const auto y = in.number<std::int32_t>(0);
    const std::string button = in.word();
    const auto x2 = in.number<std::int32_t>(-1);
    const auto y2 = in.number<std::int32_t>(-1);
    const bool right = button == "right";
    bool ok = paintProceduralTexture(x, y, !right, right);
    // The call stands before the "|| ok", so the second point is painted even when the first
    // succeeded; the verb succeeds if either did.
    if (x2 >= 0 && y2 >= 0) ok = paintProceduralTexture(x2, y2, !right, right) || ok;
    // With both buttons up this ends the stroke at its last point; its result does not count.
    paintProceduralTexture(x2 >= 0 ? x2 : x, y2 >= 0 ? y2 : y, false, false);
    return ok;
}

bool ContentPanels::contentDialogVerb(const std::string& key) {
    static const DialogRow rows[] = {
        {"textureimport", "Import Texture", "textures", &ContentPanels::texturePackage},
        {"texturenew", "New Texture", "textures", &ContentPanels::texturePackage},
        {"soundimport", "Import Sound", "sounds", &ContentPanels::soundPackage},
        {"meshimport", "Import Mesh", "meshes", &ContentPanels::meshPackage},
    };
    for (const DialogRow& row : rows)
        if (key == row.key) {
            // Reads the package through the row's member pointer, so the dialog gets the one its
            // tab is showing at the time.
            requestContentDialog(row.title, this->*row.package, "MyPackage");
            browserTabRequest = row.tab;
        }
    return !requestedPopup.empty();
}

// The return value says only whether the verb belongs to this table; how it went is in result,
// which stays untouched for an unknown verb.
bool ContentPanels::assetCommand(const std::string& verb, const std::string& rest, bool& result) {
    using Verb = bool (*)(ContentPanels&, const std::string&);
    // The table is built once and shared by all objects, so its lambdas capture nothing and
    // receive the panels object as their first argument.
    static const std::unordered_map<std::string, Verb> verbs = {
        {"textureimport",
         [](ContentPanels& e, const std::string& a) {
             // Filled by runImportLine from PACKAGE= and then passed to the follow-up, which runs
             // only after a successful import.
             std::string package;
             if (!e.runImportLine(a, "TEXTURE IMPORT " + a, package)) return false;
             e.textureFollowUp(a, package, false);
             return true;
         }},
        {"texturenew",
         [](ContentPanels& e, const std::string& a) {
             std::string package;
             if (!e.runImportLine(a, "TEXTURE NEW " + a, package)) return false;
             e.textureFollowUp(a, package, true);
             return true;
         }},
        {"audioimport",
         [](ContentPanels& e, const std::string& a) {
             std::string package;
             if (!e.runImportLine(a, "AUDIO IMPORT " + a, package)) return false;
             e.browseSoundPackage(package);
             e.browserTabRequest = "sounds";
             return true;
         }},
        {"meshimport",
         [](ContentPanels& e, const std::string& a) {
             std::string package;
             if (!e.runImportLine(a, "MESH IMPORT " + a, package)) return false;
             e.meshFollowUp(a, package);
             return true;
         }},
        {"assetexec",
         [](ContentPanels& e, const std::string& a) {
             // The first word is the package and the rest is the line to run. The package is
             // wrapped as PACKAGE= because runImportLine reads it from there; without a blank the
             // line is empty. No follow-up runs, so the browser stays where it is.
             const size_t end = a.find(' ');
             const std::string package = a.substr(0, end);
             std::string ignored;
             return e.runImportLine("PACKAGE=" + package, end == std::string::npos ? "" : a.substr(end), ignored);
         }},
        {"savecontent", [](ContentPanels& e, const std::string& a) { return e.saveContentVerb(a); }},
        {"browsetextures",
         [](ContentPanels& e, const std::string& a) {
             e.browseTexturePackage(a);
             e.browserTabRequest = "textures";
             return true;
         }},
        {"browsesounds",
         [](ContentPanels& e, const std::string& a) {
             e.browseSoundPackage(a);
             e.browserTabRequest = "sounds";
             return true;
         }},
        {"browsemusic",
         [](ContentPanels& e, const std::string& a) {
             e.browseMusicPackage(a);
             e.browserTabRequest = "music";
             return true;
         }},
        {"browsemeshes",
         [](ContentPanels& e, const std::string& a) {
             e.browseMeshPackage(a);
             e.browserTabRequest = "meshes";
             return true;
         }},
        {"playsound", [](ContentPanels& e, const std::string& a) { return e.playSoundVerb(a); }},
        {"stopsound",
         [](ContentPanels& e, const std::string&) {
             // Succeeds even when nothing is playing.
             if (e.soundVoice != 0) audio::AudioSystem::instance().stopSound(e.soundVoice);
             e.soundVoice = 0;
             return true;
         }},
        {"playmusic", [](ContentPanels& e, const std::string& a) { return e.playMusicVerb(a); }},
        {"stopmusic",
         [](ContentPanels& e, const std::string&) {
             // Playing null music is how the current one is stopped; before audio has started
             // there is nothing to stop.
             if (e.audioStarted) audio::AudioSystem::instance().playMusic(nullptr, 0, 0);
             return true;
         }},
        {"showmesh",
         [](ContentPanels& e, const std::string& a) {
             UObject* object = loadAny(a);
             e.setCurrentMesh(object);
             // Success is judged by what became current, and the null test keeps a failed load
             // from passing when no mesh is shown either.
             return object && e.currentMesh == object;
         }},
        {"meshseq",
         [](ContentPanels& e, const std::string& a) {
             // The sequence is stored without checking that the mesh has it, and even when there
             // is no mesh, which only makes the result false. Playback restarts at its beginning.
             e.meshSequence = Name(a);
             e.meshPosition = 0.0f;
             return e.currentMesh != nullptr;
         }},
        {"meshframe",
         [](ContentPanels& e, const std::string& a) {
             const float position = ArgumentReader(a).number(0.0f);
             // Infinity and NaN have no fraction to wrap, so they are refused and the position
             // stays as it was.
             if (!std::isfinite(position)) return false;
             // Wrapped as playback wraps it, so the frame number stays defined.
             e.meshPosition = position - std::floor(position);
             // A tiny negative such as -1e-9 rounds to exactly 1.0 in the subtraction, which lies
             // outside the range and is set back to 0.
             if (!(e.meshPosition < 1.0f)) e.meshPosition = 0.0f;
             return e.currentMesh != nullptr;
         }},
        {"meshplay",
         [](ContentPanels& e, const std::string& a) {
             // Anything but "0" starts playback, an empty argument included.
             e.meshPlaying = a != "0";
             return e.currentMesh != nullptr;
         }},
        {"meshview",
         [](ContentPanels& e, const std::string& a) {
             ArgumentReader in(a);
             // Each current value serves as the fallback, so "90" changes the yaw and leaves pitch
             // and zoom alone.
             e.meshYaw = in.number(e.meshYaw);
             e.meshPitch = in.number(e.meshPitch);
             e.meshZoom = in.number(e.meshZoom);
             return e.currentMesh != nullptr;
         }},
        {"paintfractal", [](ContentPanels& e, const std::string& a) { return e.paintFractalVerb(a); }},
        {"contentdialog", [](ContentPanels& e, const std::string& a) { return e.contentDialogVerb(a); }},
    };
    const auto found = verbs.find(verb);
    if (found == verbs.end()) return false;
    result = found->second(*this, rest);
    return true;
}

} // namespace vc::editor
