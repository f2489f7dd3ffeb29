#include "engine/core/package_output.h"

#include "engine/core/file_sync.h"

#include <cstdio>

namespace vc {

namespace {

class FileOutput final : public PackageOutput {
public:
    ~FileOutput() override {
        if (file_) std::fclose(file_);
    }

    bool open(const std::filesystem::path& path) override {
        if (file_) std::fclose(file_);
        file_ = std::fopen(path.c_str(), "wb");
        return file_ != nullptr;
    }

    bool write(const uint8_t* data, size_t size) override {
        return file_ && std::fwrite(data, 1, size, file_) == size;
    }

    bool close() override {
        if (!file_) return false;
        // A full disk or a delayed write error shows only here. The data must
        // be on the disk before the file is renamed over the package it replaces.
        bool flushed = std::fflush(file_) == 0 && !std::ferror(file_) && syncFileData(fileno(file_));
        bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return flushed && closed;
    }

private:
    std::FILE* file_ = nullptr;
};

} // namespace

std::unique_ptr<PackageOutput> makeFileOutput() {
    return std::make_unique<FileOutput>();
}

} // namespace vc
