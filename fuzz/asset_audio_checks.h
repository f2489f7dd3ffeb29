#pragma once

// One asset command line run over a sandbox as the editor runs it, then
// exported back as its source: the sandbox holds sound files, files of every
// refused kind, a sparse file above the size cap and a symbolic-link loop.

#include "editor/assets/asset_handlers.h"
#include "editor/assets/export_targets.h"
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
    void run(const std::string& line) {
        const size_t first = objects::allObjects().size();
        std::vector<std::string> log;
        try {
            compiler::runAssetCommand(package, directory, line, log);
        } catch (const std::exception&) {
        }
        // Exports resolve beside the package folder; only places inside the root may be written.
        compiler::AssetContext context{package, root / "Export", [](const std::string&) {}};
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
        std::error_code ignored;
        if (std::filesystem::exists(root.parent_path() / "escaped.wav", ignored)) std::abort();
    }
};

} // namespace vc::fuzzing
