/*
 * Compiles the UI test scripts in memory and records what their bodies call. loadUiPackages starts
 * the engine, registers the two natives and compiles the packages; from then on each Record or
 * Note appends a UiCall to one list, which tests read whole, by event or by object. The list and
 * the throw flag are function statics shared by the whole process, so loadUiPackages resets both
 * as its last step.
 */
#include "tests/natives/ui_fixture.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/localization.h"
#include "engine/core/object.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"
#include "engine/vm/startup.h"
#include "tests/support/kit_scripts.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vc::test {

namespace {

namespace fs = std::filesystem;

const char* const kPackages[] = {"UWindow", "UMenu", "UBrowser", "VCMenu", "HudTest"};
const char* const kNoteClasses[] = {"ChallengeHUD", "TestHUD",      "ScoreBoard",     "HudTestPawn",
                                    "SniperRifle",  "VC_Eightball", "WarheadLauncher"};

std::string uiReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A null object, or a property with no address, reads as 0, so a Note with a null canvas is still
// recorded.
float memberFloatOf(const UObject* object, const char* name) {
    const uint8_t* at = object ? object->propertyValue(Name(name), 0) : nullptr;
    float value = 0;
    if (at) std::memcpy(&value, at, sizeof value);
    return value;
}

// Arguments come off the frame one after another, so the reads must keep the order of the
// signature registered in loadUiPackages.
void recordNative(UObject* self, Frame& frame, void*) {
    UiCall call;
    call.on = self;
    call.event = vm::readNameArg(frame).toString();
    call.other = vm::readOptionalArg<UObject*>(frame, nullptr);
    call.a = vm::readOptionalArg<float>(frame, 0.0f);
    call.b = vm::readOptionalArg<float>(frame, 0.0f);
    call.c = vm::readOptionalArg<float>(frame, 0.0f);
    call.d = vm::readOptionalArg<float>(frame, 0.0f);
    call.text = vm::readOptionalArg<std::string>(frame, "");
    frame.endParms();
    uiCalls().push_back(call);
}

void noteNative(UObject* self, Frame& frame, void*) {
    UObject* canvas = vm::readArg<UObject*>(frame);
    const std::string event = vm::readNameArg(frame).toString();
    frame.endParms();
    UiCall call;
    call.on = self;
    call.event = event;
    call.other = canvas;
    call.a = memberFloatOf(canvas, "OrgX");
    call.b = memberFloatOf(canvas, "ClipX");
    uiCalls().push_back(call);
    if (noteThrows()) {
        // Cleared before the throw so that one Note fails and the next succeeds. The call is
        // already in the list by then.
        noteThrows() = false;
        throw std::runtime_error("note failed");
    }
}

} // namespace

std::vector<UiCall>& uiCalls() {
    static std::vector<UiCall> calls;
    return calls;
}

std::vector<UiCall> uiCallsOf(const std::string& event) {
    std::vector<UiCall> found;
    std::copy_if(uiCalls().begin(), uiCalls().end(), std::back_inserter(found),
                 [&event](const UiCall& call) { return call.event == event; });
    return found;
}

// An empty text counts as no text, and the number is cut to an int: AddItem with "4x" gives
// "AddItem:4x", SetSize with 260.7 gives "SetSize:260".
std::vector<std::string> uiCallsOn(const UObject* object) {
    std::vector<std::string> seen;
    for (const UiCall& c : uiCalls())
        if (c.on == object)
            seen.push_back(c.event + ":" + (c.text.empty() ? std::to_string(int(c.a)) : c.text));
    return seen;
}

std::string classNameOf(const UObject* object) {
    return object && object->objectClass ? object->objectClass->name.toString() : "None";
}

bool& noteThrows() {
    static bool throws = false;
    return throws;
}

void loadUiPackages(std::initializer_list<std::pair<const char*, const char*>> renamed) {
    startEngine(kitGameDataDir().string());
    vm::registerNamedNative("UWindowBase", "Record", "void(name, Object, float, float, float, float, string)",
                            recordNative);
    for (const char* cls : kNoteClasses)
        vm::registerNamedNative(cls, "Note", "void(Canvas, name)", noteNative);
    const fs::path root = KELVOX_UI_SCRIPTS;
    for (const char* name : kPackages) {
        const char* packageName = name;
        // The new name affects the compiled package only; the sources still come from the folder
        // of the old one.
        for (const auto& [from, to] : renamed)
            if (std::string(from) == name) packageName = to;
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(root / name))
            if (entry.path().extension() == ".vsc") files.push_back(entry.path());
        // Directory order is unspecified, so the files are sorted to compile in the same order on
        // every run.
        std::sort(files.begin(), files.end());
        std::vector<ClassSource> sources;
        for (const fs::path& file : files)
            sources.emplace_back(file.stem().string(), uiReadFile(file));
        // A failed assertion returns from this function alone: later packages stay uncompiled and
        // the resets below don't run.
        ASSERT_NE(compileScriptPackage(packageName, sources), nullptr) << name;
    }
    config::localizationFile("UBrowser").merge(uiReadFile(root / "UBrowser" / "UBrowser.int"));
    // Drops calls left by an earlier test or made while loading, so a test sees just its own.
    uiCalls().clear();
    noteThrows() = false;
}

UObject* newObject(const char* cls) {
    return objects::constructObject(objects::findClass(cls), objects::findOrCreatePackage(Name("UiTests")),
                                    Name(), 0);
}

} // namespace vc::test
