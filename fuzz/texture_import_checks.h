/*
 * Runs lists of asset commands through the compiler and traps when a result breaks a rule. One
 * sandbox serves many inputs: its constructor starts the engine and makes the folder, `write` puts
 * source files there, and `run` executes the lines and finds the new objects by their place in the
 * registry. Live ones go through `checkTexture` and `saveAndReload`, while `made` gathers them
 * across runs until a batch is erased. Files must be written before the run whose lines read them.
 */
#pragma once

// Texture command lines run over a scratch package folder as the editor runs
// them, and what they made checked: every mip chain halves down to 1 × 1 with
// whole data, every texture gives its image, and the texture handler's
// payload of each saved object loads back with the same native data.

#include "editor/assets/asset_handlers.h"
#include "editor/assets/texture_objects.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/startup.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace vc::fuzzing {

struct TextureSandbox {
    std::filesystem::path root;
    std::filesystem::path directory;
    UObject* package = nullptr;
    // Holds pending-kill objects too, so that they are erased with the rest.
    std::unordered_set<UObject*> made;

    TextureSandbox() {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        const char* tmp = std::getenv("TMPDIR");
        // The process id keeps fuzz processes running side by side out of each other's folders.
        root = std::filesystem::path(tmp ? tmp : "/tmp") / ("texture-import-" + std::to_string(::getpid()));
        directory = root / "Scratch";
        // An ended process with the same id may have left its files behind.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(directory);
        package = objects::findOrCreatePackage(Name("Scratch"));
    }
    ~TextureSandbox() {
        // The overload with an error code does not throw on a failed removal, which would end the
        // process from inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a command opens it.
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    static bool ours(UObject* object) {
        const Name outermost = object->outermost()->name;
        return !object->linker && (outermost == Name("Scratch") || outermost == Name("Other"));
    }

    static void check(bool holds) {
        if (!holds) __builtin_trap();
    }

    static void checkTexture(UTexture& texture) {
        // An 8 × 2 texture must go 8 × 2, 4 × 1, 2 × 1, 1 × 1: a side that has reached 1 stays
        // there while the other goes on halving.
        for (size_t k = 0; k < texture.mips.size(); ++k) {
            const Mip& mip = texture.mips[k];
            check(mip.data.size() == size_t(mip.USize) * mip.VSize);
            check(mip.USize == 1u << mip.UBits && mip.VSize == 1u << mip.VBits);
            if (k > 0)
                check(mip.USize == std::max(texture.mips[k - 1].USize / 2, 1u) &&
                      mip.VSize == std::max(texture.mips[k - 1].VSize / 2, 1u));
        }
        // A lone level may have any size; only a longer chain must end in a single byte.
        if (!texture.mips.empty()) check(texture.mips.back().data.size() == 1 || texture.mips.size() == 1);
        const auto image = compiler::textureImage(texture);
        check(image.has_value() == !texture.mips.empty());
    }

    // Runs the lines, checks and saves what they made, then erases it now and
    // then so that memory stays flat however many names the inputs invent.
    void run(const std::vector<std::string>& lines) {
        // New objects are appended, so everything from this index on appeared during this run.
        const size_t first = objects::allObjects().size();
        for (const std::string& line : lines) {
            std::vector<std::string> log;
            // An exception is an accepted answer to a bad line. The later lines still run, and
            // what the line made before throwing is still checked.
            try {
                compiler::runAssetCommand(package, directory, line, log);
            } catch (const std::exception&) {
            }
        }
        std::vector<UObject*> fresh;
        // Only what the lines made: classes and objects of the sample game
        // data that they loaded on the way belong to their linkers.
        for (size_t i = first; i < objects::allObjects().size(); ++i)
            if (UObject* object = objects::allObjects()[i]; object && ours(object)) {
                made.insert(object);
                if (!object->pendingKill) fresh.push_back(object);
            }
        for (UObject* object : fresh)
            if (auto* texture = dynamic_cast<UTexture*>(object)) checkTexture(*texture);
        saveAndReload(fresh);
        // This has to follow the checks and the save, which still read the objects. The set is
        // emptied at once because its pointers are dead after the erase.
        if (made.size() >= 256) {
            objects::eraseObjects(made);
            made.clear();
        }
    }

    // Small objects only, so that each input stays quick.
    void saveAndReload(const std::vector<UObject*>& objects) {
        std::vector<UObject*> saved;
        for (UObject* object : objects) {
            auto* texture = dynamic_cast<UTexture*>(object);
            // Only the first mip is measured, and 4096 bytes is 64 × 64 at one byte per texel.
            // Palettes pass at any size.
            if (dynamic_cast<UPalette*>(object) || (texture && !texture->mips.empty() &&
                                                    texture->mips[0].data.size() <= 4096))
                saved.push_back(object);
        }
        if (saved.empty()) return;
        const Name name("FuzzSaved");
        PackageWriter writer{name};
        for (UObject* object : saved)
            writer.addExport(object, nullptr);
        writer.setNativeWriter(
            [](PackageWriter& w, UObject* object, Writer& out) { compiler::dispatchWritePayload(w, object, out); });
        const std::filesystem::path file = root / "saved.vtx";
        if (!writer.save(file)) return;
        // The loader is given only the name, so the name must lead to the file first.
        objects::setPackagePath(name, file);
        Linker* linker = objects::loadPackageLinker(name);
        check(linker != nullptr);
        for (size_t i = 0; i < saved.size(); ++i) {
            // References to exports count from 1 in the order they were added, so `saved[0]` comes
            // back as `objectAt(1)`.
            UObject* loaded = linker->objectAt(int32_t(i + 1));
            objects::ensureLoaded(loaded);
            if (auto* palette = dynamic_cast<UPalette*>(saved[i]))
                check(dynamic_cast<UPalette*>(loaded) && dynamic_cast<UPalette*>(loaded)->colors == palette->colors);
            if (auto* texture = dynamic_cast<UTexture*>(saved[i])) {
                auto* back = dynamic_cast<UTexture*>(loaded);
                check(back && back->mips.size() == texture->mips.size());
                // A parametric texture must come back with its mip sizes but without their data.
                const bool parametric = texture->objectClass && texture->propertyValue(Name("bParametric"), 0) &&
                                        *texture->propertyValue(Name("bParametric"), 0);
                for (size_t k = 0; k < texture->mips.size(); ++k)
                    check(back->mips[k].USize == texture->mips[k].USize &&
                          (parametric ? back->mips[k].data.empty() : back->mips[k].data == texture->mips[k].data));
            }
        }
        // Clears away the reloaded package, so that the next input can save and load under the
        // same name.
        objects::loadProblems().clear();
        objects::detachLinker(name);
        objects::erasePackageObjects(name);
    }
};

} // namespace vc::fuzzing
