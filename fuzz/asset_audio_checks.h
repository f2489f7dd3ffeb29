#pragma once

// One asset command line run over a sandbox as the editor runs it (from the
// package's folder) or as a script's #exec line does (from its Classes
// folder), then exported back as its source into a folder of its own or the
// Classes folder of one: the sandbox holds sound files, files of every
// refused kind, a sparse file above the size cap and a symbolic-link loop.
// Nothing may be written above the folder the export runs in.

#include "editor/assets/asset_handlers.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "engine/vm/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace vc::fuzzing {

struct AudioSandbox {
    std::filesystem::path root;
    std::filesystem::path directory;
    UObject* package = nullptr;
    // What the runs made since the last erasure.
    std::unordered_set<UObject*> made;

    AudioSandbox() {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        const char* tmp = std::getenv("TMPDIR");
        root = std::filesystem::path(tmp ? tmp : "/tmp") / ("audio-line-" + std::to_string(::getpid()));
        directory = root / "MyPackage";
        std::filesystem::remove_all(root);
        write("Door.wav", "RIFF\x24\0\0\0WAVEfmt ");
        write("Sounds/door.wav", "RIFF");
        write("a/b/Door.Open.wav", "RIFF");
        write("Door.mp3", "ID3");
        write("Classes/Door.wav", "RIFF");
        write("Classes/Sounds/Door.WAV", "RIFF");
        for (const char* name : {"Door", "Door.ufx", "Door.ogg", "Door.WAV.txt"})
            write(name, "x");
        std::filesystem::create_symlink("loop", directory / "loop");
        int fd = ::open((directory / "Big.wav").c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) {
            if (::ftruncate(fd, off_t(300) << 20) != 0) std::perror("ftruncate");
            ::close(fd);
        }
        package = objects::findOrCreatePackage(Name("MyPackage"));
    }
    void write(const char* name, const std::string& bytes) {
        std::filesystem::create_directories((directory / name).parent_path());
        std::ofstream(directory / name, std::ios::binary) << bytes;
    }

    // Runs the line, exports it back, and erases what the runs made so that
    // memory stays flat however many names the inputs invent.
    void run(const std::string& line, bool fromClasses) {
        const size_t first = objects::allObjects().size();
        std::vector<std::string> log;
        try {
            compiler::runAssetCommand(package, fromClasses ? directory / "Classes" : directory, line, log);
        } catch (const std::exception&) {
        }
        const std::filesystem::path exportTo = fromClasses ? root / "ExportB" / "Classes" : root / "ExportA";
        compiler::AssetContext context{package, exportTo, [](const std::string&) {}};
        try {
            compiler::dispatchExportSources(context, line);
        } catch (const std::exception&) {
        }
        for (size_t i = first; i < objects::allObjects().size(); ++i)
            if (UObject* object = objects::allObjects()[i]) made.insert(object);
        // Erasure walks every object, so it runs for many runs' objects at once.
        if (made.size() >= 512) {
            objects::eraseObjects(made);
            made.clear();
        }
        // Where a FILE= text climbing out of either export folder would land.
        std::error_code ignored;
        for (const std::filesystem::path& above :
             {root.parent_path(), root, root / "ExportB", directory, directory / "Classes"})
            for (const char* name : {"escaped.wav", "escaped.mp3", "Escaped.WAV"})
                if (std::filesystem::exists(above / name, ignored)) std::abort();
    }
};

} // namespace vc::fuzzing
