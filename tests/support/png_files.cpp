/*
 * Builds PNG data for tests, both complete images and hand-made pieces. Whole images go through
 * stb_image_write, while appendPngChunk and appendBigEndian assemble single chunks with their own
 * checksum, so a test can produce files that the library would not write.
 */
#include "tests/support/png_files.h"

#include <fstream>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace vc::test {

namespace {

uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The bracket is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied without a branch. With the inversions at start and end this is the CRC that PNG
        // uses: "123456789" gives 0xCBF43926.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

void appendBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    // 0x01020304 is appended as 01 02 03 04. The shift must be signed, as the loop ends when it
    // drops below 0.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(value >> shift));
}

void appendPngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
    appendBigEndian(png, uint32_t(body.size()));
    // The checksum covers the type and the body but not the length, so it starts here. `type` must
    // have at least four characters.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    appendBigEndian(png, crc32(png.data() + start, png.size() - start));
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& bytes) {
    int size = 0;
    unsigned char* compressed =
        stbi_zlib_compress(const_cast<unsigned char*>(bytes.data()), int(bytes.size()), &size, 8);
    if (!compressed) throw std::runtime_error("cannot compress");
    std::vector<uint8_t> out(compressed, compressed + size);
    // The buffer comes from the library's allocator and belongs to the caller; the copy above lets
    // it be released here.
    STBIW_FREE(compressed);
    return out;
}

std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgba) {
    // Surplus bytes are allowed and ignored; too few would make the encoder read past the end.
    if (rgba.size() < size_t(width) * size_t(height) * 4) throw std::invalid_argument("too few texels for the PNG");
    std::vector<uint8_t> out;
    // The library takes a plain function pointer, so the lambda captures nothing and gets the
    // vector through `context`.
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
    // Encoding comes before opening, so a failure there leaves an existing file untouched.
    const std::vector<uint8_t> bytes = encodePng(width, height, rgba);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height) {
    // The result is 33 bytes whatever the dimensions: the 8-byte signature and an IHDR chunk of 4
    // + 4 + 13 + 4. No pixel data or end chunk follows, so huge sizes cost nothing to declare.
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // 8 bits, colour type 6 (RGBA), deflate, adaptive filters, not interlaced.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    appendPngChunk(out, "IHDR", header);
    return out;
}

} // namespace vc::test
