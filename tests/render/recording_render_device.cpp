/*
 * Stands in for a renderer in tests by turning device and canvas operations into text entries in
 * one shared log. Device methods append through record, canvas methods push to the same log
 * directly, and both build their arguments with join, which picks a piece overload by type. Some
 * operations also keep state for later calls or for the test: mesh vertices, lightmap pixels,
 * texture records and the last streamed list. Return values come from that state, from counters or
 * from public fields the test sets beforehand. Texture records, lightmap pages and the white
 * texture draw their ids from one counter, so these never share an id.
 */
#include "tests/render/recording_render_device.h"

#include "engine/resources/texture.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace vc::test {

namespace {

// Bools need their own overload: without it they would promote to int and be logged as 1 or 0.
std::string piece(bool value) {
    return value ? "true" : "false";
}
std::string piece(int value) {
    return std::to_string(value);
}
std::string piece(unsigned value) {
    return std::to_string(value);
}
// Callers cast list sizes to this type, so the overload chosen does not depend on which integer
// type size_t is on the platform.
std::string piece(uint64_t value) {
    return std::to_string(value);
}
std::string piece(float value) {
    return floatText(value);
}
// Kept apart from the float overload because widening changes the shortest text: 0.1f passed as a
// double would read 0.10000000149011612 instead of 0.1.
std::string piece(double value) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}
// The components are separated by spaces because commas already separate arguments, so a vector
// stays one argument, as in "(0 0 1)".
std::string piece(const Vector& value) {
    std::string text = "(";
    text += piece(value.X);
    text += " ";
    text += piece(value.Y);
    text += " ";
    text += piece(value.Z);
    return text + ")";
}
// Null gets a fixed word because the standard leaves the text of %p to the library. Other pointers
// log their address, which can differ from run to run, so a test has to build the expected text
// from the pointer itself.
std::string piece(const void* value) {
    if (!value) return "null";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", value);
    return buffer;
}
// An empty list still gives "[]", so the argument never vanishes from the text.
std::string piece(const std::vector<uint32_t>& ids) {
    std::string text = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        text += i ? "," : "";
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

// The fold runs over the comma operator, so the values are appended left to right. A separator is
// added once the text is no longer empty, which works because no piece returns an empty string:
// join(2, 2, 0.8f) grows from "2" to "2,2" to "2,2,0.8".
template <typename... T> std::string join(const T&... values) {
    std::string text;
    ((text += (text.empty() ? "" : ","), text += piece(values)), ...);
    return text;
}

} // namespace

// Without a precision argument, to_chars gives the shortest text that reads back as the same
// float, independent of the locale. It writes no terminating zero, so the string is built from the
// start and end pointers.
std::string floatText(float value) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::vector<std::string> DeviceLog::texts() const {
    std::vector<std::string> out;
    out.reserve(calls.size());
    for (const DeviceCall& call : calls)
        out.push_back(call.text());
    return out;
}

// The pointers lead into the calls vector. Another logged call may reallocate it and clear empties
// it, so use the result before touching the device or log again.
std::vector<const DeviceCall*> DeviceLog::named(std::string_view name) const {
    std::vector<const DeviceCall*> out;
    for (const DeviceCall& call : calls)
        if (call.name == name) out.push_back(&call);
    return out;
}

// The clip is only logged. Later tiles, rectangles and lines are recorded with the coordinates
// they were given, not cut to it.
void RecordingRenderDevice::Canvas::setClip(float x, float y, float width, float height) {
    log_->calls.push_back({"canvas.setClip", join(x, y, width, height), {}});
}

void RecordingRenderDevice::Canvas::clearClip() {
    log_->calls.push_back({"canvas.clearClip", "", {}});
}

// The texture is logged by address and the color as its four channels at the end. The style is
// cast to int so that it reads as a number.
void RecordingRenderDevice::Canvas::drawTile(UTexture* texture, uint8_t style, bool smooth, float x, float y,
                                             float width, float height, float u, float v, float ul, float vl,
                                             const CanvasColor& color) {
    log_->calls.push_back({"canvas.drawTile",
                           join(static_cast<const void*>(texture), int(style), smooth, x, y, width, height, u, v, ul,
                                vl, color.R, color.G, color.B, color.A),
                           {}});
}

void RecordingRenderDevice::Canvas::drawRect(uint8_t style, float x, float y, float width, float height,
                                             const CanvasColor& color) {
    log_->calls.push_back(
        {"canvas.drawRect", join(int(style), x, y, width, height, color.R, color.G, color.B, color.A), {}});
}

void RecordingRenderDevice::Canvas::drawLine(float x1, float y1, float x2, float y2, const CanvasColor& color) {
    log_->calls.push_back({"canvas.drawLine", join(x1, y1, x2, y2, color.R, color.G, color.B, color.A), {}});
}

// Sizes below 1 are raised to 1, so resize(0, 600) gives a canvas of 1 x 600 and code that divides
// by the canvas size never meets a zero. Nothing is logged here; beginCanvas does that.
void RecordingRenderDevice::Canvas::resize(int width, int height) {
    width_ = float(std::max(1, width));
    height_ = float(std::max(1, height));
}

// The log must not be null, because the canvas takes the address of the object it points to. This
// also relies on log_ being declared before canvas_: members are initialized in declaration order,
// whatever the order written here.
RecordingRenderDevice::RecordingRenderDevice(std::shared_ptr<DeviceLog> log)
    : log_(std::move(log)), canvas_(*log_) {}

// The members are still alive while the body runs, so the entry reaches the log. It can be read
// afterwards only if someone else shares ownership of the log.
RecordingRenderDevice::~RecordingRenderDevice() {
    record("~RenderDevice", "");
}

// The vertex list is copied at once, so the caller may change or free it after the call. A null
// pointer leaves the entry's list empty.
void RecordingRenderDevice::record(std::string name, std::string args, const std::vector<SceneVertex>* vertices) {
    DeviceCall call{std::move(name), std::move(args), {}};
    if (vertices) call.vertices = *vertices;
    log_->calls.push_back(std::move(call));
}

bool RecordingRenderDevice::isDefaultFramebuffer() {
    record("isDefaultFramebuffer", "");
    return defaultFramebuffer;
}

void RecordingRenderDevice::beginGammaCapture(int width, int height) {
    record("beginGammaCapture", join(width, height));
}

void RecordingRenderDevice::finishGammaCapture(int width, int height, float exponent) {
    record("finishGammaCapture", join(width, height, exponent));
}

void RecordingRenderDevice::applyGammaInPlace(int width, int height, float exponent) {
    record("applyGammaInPlace", join(width, height, exponent));
}

void RecordingRenderDevice::configureFrame(int width, int height, int samples, uint8_t aoLevel, bool softParticles) {
    record("configureFrame", join(width, height, samples, int(aoLevel), softParticles));
}

void RecordingRenderDevice::resolveFrame(int width, int height, bool fxaa) {
    record("resolveFrame", join(width, height, fxaa));
}

void RecordingRenderDevice::clearOcclusionMask() {
    record("clearOcclusionMask", "");
}

void RecordingRenderDevice::setOcclusionWeight(uint8_t kind) {
    record("setOcclusionWeight", join(int(kind)));
}

void RecordingRenderDevice::renderAmbientOcclusion(float nearPlane, float farPlane, float tanHalfFovX,
                                                   float tanHalfFovY) {
    record("renderAmbientOcclusion", join(nearPlane, farPlane, tanHalfFovX, tanHalfFovY));
}

bool RecordingRenderDevice::captureSceneDepth(float nearPlane, float farPlane) {
    record("captureSceneDepth", join(nearPlane, farPlane));
    return sceneDepthAvailable;
}

void RecordingRenderDevice::setSoftParticles(float fadeDistance, float fadeGrey) {
    record("setSoftParticles", join(fadeDistance, fadeGrey));
}

// Source rows are framebufferWidth pixels long, while the output is packed to the requested width.
// With a framebuffer 3 wide and a read 2 wide, pixel (1, 1) comes from byte (1 * 3 + 1) * 4 = 16
// and goes to byte (1 * 2 + 1) * 4 = 12. The caller provides width * height * 4 bytes.
void RecordingRenderDevice::readPixels(int width, int height, uint8_t* rgba) {
    record("readPixels", join(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A negative width is raised to 0 before the cast, which would otherwise turn it into
            // a huge offset.
            size_t from = (size_t(y) * size_t(std::max(framebufferWidth, 0)) + size_t(x)) * 4;
            uint8_t* to = rgba + (size_t(y) * size_t(width) + size_t(x)) * 4;
            // The size check alone is not enough: with a framebuffer 2 wide, x = 2 in row 0 gives
            // byte 8, which is the first pixel of row 1. The test on x keeps such reads at zero.
            if (x < framebufferWidth && from + 4 <= framebuffer.size()) std::memcpy(to, framebuffer.data() + from, 4);
            else std::memset(to, 0, 4);
        }
    }
}

void RecordingRenderDevice::setViewport(int x, int y, int width, int height) {
    record("setViewport", join(x, y, width, height));
}

void RecordingRenderDevice::setScissor(int x, int y, int width, int height) {
    record("setScissor", join(x, y, width, height));
}

void RecordingRenderDevice::disableScissor() {
    record("disableScissor", "");
}

void RecordingRenderDevice::clear(bool color, bool depth, float depthValue) {
    record("clear", join(color, depth, depthValue));
}

void RecordingRenderDevice::setDepthTest(bool enable) {
    record("setDepthTest", join(enable));
}

void RecordingRenderDevice::setDepthWrite(bool enable) {
    record("setDepthWrite", join(enable));
}

void RecordingRenderDevice::setDepthFunc(uint8_t func) {
    record("setDepthFunc", join(int(func)));
}

void RecordingRenderDevice::setDepthRange(float nearValue, float farValue) {
    record("setDepthRange", join(nearValue, farValue));
}

void RecordingRenderDevice::setColorWrite(bool enable) {
    record("setColorWrite", join(enable));
}

void RecordingRenderDevice::setCulling(bool enable) {
    record("setCulling", join(enable));
}

void RecordingRenderDevice::setFrontFaceClockwise(bool clockwise) {
    record("setFrontFaceClockwise", join(clockwise));
}

void RecordingRenderDevice::setWireframe(bool enable) {
    record("setWireframe", join(enable));
}

void RecordingRenderDevice::setPolygonOffset(bool enable, float factor, float units) {
    record("setPolygonOffset", join(enable, factor, units));
}

void RecordingRenderDevice::setBlendMode(uint8_t mode) {
    record("setBlendMode", join(int(mode)));
}

// Each plane is four floats, logged flat after the count: one plane 0, 0, 1, 5 gives "1,0,0,1,5".
// With a count of 0 the pointer is not read.
void RecordingRenderDevice::setClipPlanes(const float* planes, int count) {
    std::string args = join(count);
    for (int i = 0; i < count * 4; ++i) {
        args += ",";
        args += floatText(planes[i]);
    }
    record("setClipPlanes", args);
}

void RecordingRenderDevice::bindSceneProgram() {
    record("bindSceneProgram", "");
}

// The 16 values are logged in memory order, without transposing, so expected text has to follow
// the caller's layout.
void RecordingRenderDevice::setViewProjection(const float* matrix) {
    std::string args;
    for (int i = 0; i < 16; ++i) {
        args += i ? "," : "";
        args += floatText(matrix[i]);
    }
    record("setViewProjection", args);
}

void RecordingRenderDevice::setSurfaceFlags(int flags) {
    record("setSurfaceFlags", join(flags));
}

void RecordingRenderDevice::setLightmapOptions(bool smooth, float detailDistance) {
    record("setLightmapOptions", join(smooth, detailDistance));
}

void RecordingRenderDevice::setTexturePan(float u, float v) {
    record("setTexturePan", join(u, v));
}

void RecordingRenderDevice::setTextureScale(float u, float v) {
    record("setTextureScale", join(u, v));
}

void RecordingRenderDevice::setTint(float r, float g, float b, float a) {
    record("setTint", join(r, g, b, a));
}

void RecordingRenderDevice::setEye(const Vector& eye, const Vector& forward) {
    record("setEye", join(eye, forward));
}

// The count comes first, then six fields per light. No lights gives just "0", so switching all
// lights off is still visible in the log.
void RecordingRenderDevice::setDynamicLights(const std::vector<DeviceLight>& lights) {
    std::string args = join(int(lights.size()));
    for (const DeviceLight& light : lights) {
        args += ",";
        args += join(light.position, light.radius, light.color, light.direction, light.cone, light.specialLit);
    }
    record("setDynamicLights", args);
}

void RecordingRenderDevice::bindTexture(uint32_t texture) {
    record("bindTexture", join(texture));
}

void RecordingRenderDevice::bindLightmap(uint32_t texture) {
    record("bindLightmap", join(texture));
}

void RecordingRenderDevice::drawVertices(const std::vector<SceneVertex>& vertices, bool lines) {
    record("drawVertices", join(uint64_t(vertices.size()), lines), &vertices);
}

// Each upload replaces the previous one. drawStreamed logs only a range, so a test finds the
// vertices it refers to in streamed or in the latest streamVertices entry.
void RecordingRenderDevice::streamVertices(const std::vector<SceneVertex>& vertices) {
    streamed = vertices;
    record("streamVertices", join(uint64_t(vertices.size())), &vertices);
}

void RecordingRenderDevice::drawStreamed(int first, int count) {
    record("drawStreamed", join(first, count));
}

// The new id is returned but not logged. Ids are not reused after destroyStaticMesh, so a stale id
// cannot come to mean a newer mesh.
uint32_t RecordingRenderDevice::createStaticMesh(const std::vector<SceneVertex>& vertices) {
    uint32_t id = nextMesh_++;
    staticMeshes[id] = vertices;
    record("createStaticMesh", join(uint64_t(vertices.size())), &vertices);
    return id;
}

void RecordingRenderDevice::destroyStaticMesh(uint32_t id) {
    staticMeshes.erase(id);
    record("destroyStaticMesh", join(id));
}

void RecordingRenderDevice::bindStaticMesh(uint32_t id) {
    record("bindStaticMesh", join(id));
}

void RecordingRenderDevice::drawStaticMesh(uint32_t id, int first, int count) {
    record("drawStaticMesh", join(id, first, count));
}

// The ranges are logged as pairs after the id and the count: mesh 3 with firsts {0, 12} and counts
// {6, 3} gives "3,2,0,6,12,3".
void RecordingRenderDevice::drawStaticMeshRanges(uint32_t id, const int* firsts, const int* counts, int rangeCount) {
    std::string args = join(id, rangeCount);
    for (int i = 0; i < rangeCount; ++i) {
        args += ",";
        args += join(firsts[i], counts[i]);
    }
    record("drawStaticMeshRanges", args);
}

// Because ids count up predictably, a test can fill queryAnswers for a query before it is created;
// nothing here or in destroyQuery touches those answers.
uint32_t RecordingRenderDevice::createQuery() {
    uint32_t id = nextQuery_++;
    record("createQuery", "");
    return id;
}

void RecordingRenderDevice::destroyQuery(uint32_t id) {
    record("destroyQuery", join(id));
}

void RecordingRenderDevice::beginQuery(uint32_t id) {
    record("beginQuery", join(id));
}

void RecordingRenderDevice::endQuery() {
    record("endQuery", "");
}

bool RecordingRenderDevice::queryResult(uint32_t id, bool* anyPassed) {
    record("queryResult", join(id));
    auto it = queryAnswers.find(id);
    // The second check asks whether an answer is set, not what it is. A stored false therefore
    // returns true and writes false to anyPassed, while a query that is not ready leaves anyPassed
    // unwritten.
    if (it == queryAnswers.end() || !it->second) return false;
    *anyPassed = *it->second;
    return true;
}

void RecordingRenderDevice::beginTextureFrame(double time) {
    record("beginTextureFrame", join(time));
}

UTexture* RecordingRenderDevice::animationFrameOf(UTexture* texture) {
    record("animationFrameOf", join(static_cast<const void*>(texture)));
    return texture;
}

// A record is made at the first request and then reused, so later changes to the texture's mips or
// flags do not show until the records are cleared.
const GLTextureRecord* RecordingRenderDevice::textureFor(UTexture* texture) {
    record("textureFor", join(static_cast<const void*>(texture)));
    if (!texture) return nullptr;
    auto it = textureRecords.find(texture);
    if (it == textureRecords.end()) {
        GLTextureRecord made;
        // Like the real cache: a texture without complete data stays unusable until a clear.
        if (textureHasData(*texture)) {
            made.glTexture = newTexture();
            made.width = textureWidth(*texture);
            made.height = textureHeight(*texture);
            made.masked = textureMasked(*texture);
            made.filtered = true;
            made.mipCount = int32_t(texture->mips.size());
        }
        // The map's elements stay in place when it grows, so a returned record pointer remains
        // valid until the records are cleared.
        it = textureRecords.emplace(texture, made).first;
    }
    // An id of 0 marks a texture that had no complete data when first asked for. It keeps its
    // entry, which is why the answer stays null.
    return it->second.glTexture != 0 ? &it->second : nullptr;
}

// The id is made on first use and kept outside textureRecords, so clearing the texture cache does
// not change it.
uint32_t RecordingRenderDevice::whiteTexture() {
    record("whiteTexture", "");
    if (white_ == 0) white_ = newTexture();
    return white_;
}

void RecordingRenderDevice::setTextureOptions(bool trilinear, bool useS3TC, float anisotropy, float animationRate) {
    record("setTextureOptions", join(trilinear, useS3TC, anisotropy, animationRate));
    // Like the real cache: switching compression drops every texture.
    if (useS3TC != useS3TC_) textureRecords.clear();
    // Stored after the comparison above, so repeating the same setting keeps the records. The flag
    // starts as false, so a first call with true already counts as a switch. The other options
    // never drop anything.
    useS3TC_ = useS3TC;
}

// The id counter is not reset, so a texture asked for again gets a new id. Record pointers handed
// out earlier become invalid.
void RecordingRenderDevice::clearTextureCache() {
    textureRecords.clear();
    record("clearTextureCache", "");
}

// A page holds size * size * 4 bytes, so size 4 takes 64. Null pixels give a page of zeros, and a
// negative size gives an empty one.
uint32_t RecordingRenderDevice::createLightmapPage(int size, const uint8_t* rgba) {
    uint32_t id = newTexture();
    size_t bytes = size_t(std::max(size, 0)) * size_t(std::max(size, 0)) * 4;
    std::vector<uint8_t>& page = lightmapPages[id];
    if (rgba) page.assign(rgba, rgba + bytes);
    else page.assign(bytes, 0);
    lightmapPageSizes[id] = size;
    record("createLightmapPage", join(size, static_cast<const void*>(rgba)));
    return id;
}

void RecordingRenderDevice::updateLightmapPage(uint32_t texture, int x, int y, int width, int height,
                                               const uint8_t* rgba) {
    record("updateLightmapPage", join(texture, x, y, width, height));
    auto page = lightmapPages.find(texture);
    if (page == lightmapPages.end() || !rgba) return;
    // Pages and their sizes are added and erased together, so a page found above has its size
    // here.
    int size = lightmapPageSizes[texture];
    // Only the part of the rectangle inside the page is kept.
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            int px = x + column;
            int py = y + row;
            if (px < 0 || py < 0 || px >= size || py >= size) continue;
            // The source offset uses the full width of the rectangle even when columns are
            // skipped, so clipping does not shift the rows. On a page of size 4, a rectangle 2
            // wide at x = 3, y = 0 reads row 1 from byte 8, writes it to byte 28 and skips its
            // second column.
            std::memcpy(page->second.data() + (size_t(py) * size_t(size) + size_t(px)) * 4,
                        rgba + (size_t(row) * size_t(width) + size_t(column)) * 4, 4);
        }
    }
}

// Ids without a lightmap page are logged and otherwise ignored. The list is logged through piece,
// in brackets, as a single argument.
void RecordingRenderDevice::destroyTextures(const std::vector<uint32_t>& textures) {
    for (uint32_t id : textures) {
        lightmapPages.erase(id);
        lightmapPageSizes.erase(id);
    }
    record("destroyTextures", piece(textures));
}

Canvas2D* RecordingRenderDevice::canvas() {
    record("canvas", "");
    return &canvas_;
}

// The log keeps the size as given while the canvas keeps the raised one: beginCanvas(0, 0) logs
// "0,0" and leaves a canvas of 1 x 1.
void RecordingRenderDevice::beginCanvas(int width, int height) {
    canvas_.resize(width, height);
    record("beginCanvas", join(width, height));
}

void RecordingRenderDevice::flushCanvas() {
    record("flushCanvas", "");
}

} // namespace vc::test
