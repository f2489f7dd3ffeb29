/*
 * Turns AUDIO IMPORT lines into Sound objects and writes such sounds, and music, back out as files
 * or package data. Import and source export share parseAudioImport, so the same line leads both to
 * the same outer, name and file; only the import may make a missing group. The import reads and
 * checks the file before it touches a sound, so a refused file leaves an existing one as it was.
 */
#include "editor/assets/audio_assets.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/core/registry.h"
#include "engine/core/whole_file.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace vc::compiler {
namespace {

constexpr uint32_t GroupFlags = 0x4;
constexpr uint32_t ImportedSoundFlags = 0x80004;

// Compares the name of the object's own class, so an object of a derived class with another name
// does not match; one without a class matches nothing.
bool isExactly(const UObject* object, Name className) {
    return object->objectClass && object->objectClass->name == className;
}

// The first live object of that outer, name and class name, in object-list order.
UObject* findChild(UObject* outer, Name name, Name className) {
    for (UObject* object : objects::allObjects())
        if (object && !object->pendingKill && object->outer == outer && object->name == name &&
            isExactly(object, className))
            return object;
    return nullptr;
}

// Needed before a path is split: where the backslash is no separator, the stem of "Sounds\Hit.wav"
// would be "Sounds\Hit" instead of "Hit".
std::string withSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

UClass* soundClass() {
    if (UClass* cls = objects::findClass("Engine.Sound")) return cls;
    return objects::findOrCreateIntrinsicClass(Name("Sound"));
}

} // namespace

// The finish slot stays empty, so finishOver passes this handler by.
AssetHandler audioHandler() {
    AssetHandler handler;
    handler.runCommand = runAudioCommand;
    handler.exportSources = exportAudioSources;
    handler.exportObject = exportSoundObject;
    handler.writePayload = writeSoundPayload;
    return handler;
}

bool parseAudioImport(const AssetContext& context, const std::string& line, AudioImport& import,
                      bool createGroups) {
    std::string_view view = line;
    if (!parseCommand(view, "AUDIO") || !parseCommand(view, "IMPORT")) return false;
    if (!parseString(view, "FILE=", import.file)) {
        context.log("Warning: Bad AUDIO IMPORT, missing FILE=");
        // The empty file and null outer tell the callers that nothing more was read.
        return true;
    }
    import.outer = context.package;
    std::string text;
    // An empty PACKAGE= names no package.
    if (parseString(view, "PACKAGE=", text) && !text.empty())
        import.outer = objects::findOrCreatePackage(Name::intern(text));
    // None, in any case, and an empty value both give the name None: no group.
    if (Name group; parseString(view, "GROUP=", text) && !(group = Name::intern(text)).isNone()) {
        // Only a group directly inside the outer chosen above counts. When none is found and none
        // may be made, the outer becomes null and the export reports no sound.
        UObject* found = findChild(import.outer, group, Name("Package"));
        if (!found && createGroups)
            found = objects::constructObject(objects::findOrCreateIntrinsicClass(Name("Package")), import.outer,
                                             group, GroupFlags);
        import.outer = found;
    }
    if (parseString(view, "NAME=", text))
        import.name = Name::intern(text);
    else
        import.name = Name::intern(fs::path(withSlashes(import.file)).stem().native());
    return true;
}

bool runAudioCommand(const AssetContext& context, const std::string& line) {
    AudioImport import;
    if (!parseAudioImport(context, line, import, true)) return false;
    if (import.file.empty() || !import.outer) return true;

    fs::path located;
    if (!assetFilePath(context.directory, context.package, import.file, located)) {
        context.log("Warning: Can't find file '" + import.file + "' for import");
        return true;
    }
    std::string extension = located.extension().native();
    if (!extension.empty()) extension.erase(0, 1);
    // Only ASCII letters are raised, so the result does not depend on the locale: "wav" becomes
    // "WAV", the form tested below and stored as the sound's format.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    const std::string name = import.name.toString();
    if (extension == "UFX") {
        context.log("Warning: Invalid old-format sound " + name);
        return true;
    }
    if (extension != "WAV" && extension != "MP3") {
        context.log("Warning: Unrecognized sound format '" + extension + "' in " + name);
        return true;
    }

    std::vector<uint8_t> bytes;
    // A file above the cap is refused before a byte of it is read.
    if (!readWholeFile(located, bytes, MaxSoundFileBytes + 1)) {
        // On failure file_size gives the largest value of its type, which would pass as too large;
        // the error code, tested last, sends that case to the other message. With an error code
        // given, neither query throws a filesystem error.
        std::error_code ignored;
        if (fs::is_regular_file(located, ignored) && fs::file_size(located, ignored) > MaxSoundFileBytes &&
            !ignored)
            context.log("Warning: Can't import '" + import.file + "': file larger than 256 MiB");
        else
            context.log("Warning: Can't find file '" + import.file + "' for import");
        return true;
    }

    // A sound already there is refilled in place, so pointers to it stay valid; the import flags
    // go to new sounds only.
    auto* sound = dynamic_cast<USound*>(findChild(import.outer, import.name, Name("Sound")));
    if (!sound) {
        UObject* made = objects::constructObject(soundClass(), import.outer, import.name, ImportedSoundFlags);
        sound = dynamic_cast<USound*>(made);
        // A Sound class without the engine's native kind cannot hold the
        // data: the empty object it made goes again.
        if (!sound) {
            objects::markPendingKill(made);
            context.log("Warning: Can't import '" + import.file + "': class Sound cannot hold sound data");
            return true;
        }
    }
    sound->format = Name::intern(extension);
    sound->data = std::move(bytes);
    return true;
}

bool exportAudioSources(const AssetContext& context, const std::string& line) {
    AudioImport import;
    // With false for createGroups, a line whose group is missing leaves the outer null and ends at
    // the last warning, as does a line without FILE=.
    if (!parseAudioImport(context, line, import, false)) return false;
    if (import.outer) {
        if (auto* sound = dynamic_cast<USound*>(findChild(import.outer, import.name, Name("Sound")))) {
            // Must come before the data is read, since the sound's contents may not have been
            // loaded yet.
            objects::ensureLoaded(sound);
            // The file an import of the line reads.
            fs::path target;
            if (!assetFilePath(context.directory, context.package, import.file, target)) {
                context.log(outsidePackagesWarning(import.file));
                return false;
            }
            return writeFileBytes(target, sound->data);
        }
    }
    context.log("Warning: AUDIO IMPORT source: no sound " + import.name.toString());
    return false;
}

bool exportSoundObject(UObject* object, const std::string& type, const fs::path& target) {
    if (!object) return false;
    objects::ensureLoaded(object);
    // The type is compared first, so a wrong one ends in false without a file being written.
    if (auto* sound = dynamic_cast<USound*>(object))
        return equalsIgnoreCase(type, "wav") && writeFileBytes(target, sound->data);
    if (auto* music = dynamic_cast<UMusic*>(object))
        return equalsIgnoreCase(type, music->format.toString()) && writeFileBytes(target, music->data);
    return false;
}

// False means this handler wrote nothing to `out`, so the next one can be offered the object. A
// null object ends there too, since dynamic_cast of null gives null.
bool writeSoundPayload(PackageWriter& writer, UObject* object, Writer& out) {
    if (auto* sound = dynamic_cast<USound*>(object)) {
        writeSoundData(writer, out, *sound);
        return true;
    }
    if (auto* music = dynamic_cast<UMusic*>(object)) {
        writeMusicData(writer, out, *music);
        return true;
    }
    return false;
}

} // namespace vc::compiler
