#include "tests/support/png_files.h"

#include <fstream>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace vc::test {

namespace {

void appendBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgba) {
    if (rgba.size() < size_t(width) * size_t(height) * 4) throw std::invalid_argument("too few texels for the PNG");
    std::vector<uint8_t> out;
    auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<uint8_t*>(data);
        static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), bytes,
                                                             bytes + size);
    };
    if (!stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4))
        throw std::runtime_error("cannot encode PNG");
    return out;
}

void writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgba) {
    std::filesystem::create_directories(path.parent_path());
    const std::vector<uint8_t> bytes = encodePng(width, height, rgba);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    appendBigEndian(out, 13);
    const size_t chunk = out.size();
    out.insert(out.end(), {'I', 'H', 'D', 'R'});
    appendBigEndian(out, width);
    appendBigEndian(out, height);
    // 8 bits, colour type 6 (RGBA), deflate, adaptive filters, not interlaced.
    out.insert(out.end(), {8, 6, 0, 0, 0});
    appendBigEndian(out, crc32(out.data() + chunk, out.size() - chunk));
    return out;
}

} // namespace vc::test
