#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vc::test {

// A PNG of width x height RGBA8 texels (rows from the top).
std::vector<uint8_t> encodePng(int width, int height, const std::vector<uint8_t>& rgba);
// encodePng written to the path, with its parent folders.
void writePng(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& rgba);
// The signature and an 8-bit RGBA header (valid checksum) declaring the size,
// and nothing after it: the header of an image whose pixels never come.
std::vector<uint8_t> pngHeaderOnly(uint32_t width, uint32_t height);
// Appends one chunk (length, type, body, checksum) to a PNG.
void appendPngChunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body);
void appendBigEndian(std::vector<uint8_t>& out, uint32_t value);
// The bytes as a zlib stream (what an IDAT chunk holds).
std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& bytes);

} // namespace vc::test
