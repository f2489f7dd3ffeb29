#include "engine/render/lightmap_atlas.h"

#include "engine/render/render_device.h"

namespace vc {

LightmapAtlas::LightmapAtlas(RenderDevice& device, int32_t pageSize) : device(&device), pageSize(pageSize) {}

LightmapAtlas::~LightmapAtlas() {
    releaseTextures();
}

void LightmapAtlas::releaseTextures() {
    device->destroyTextures(pageTextures);
    pageTextures.clear();
    device->destroyTextures(fogPageTextures);
    fogPageTextures.clear();
    built = false;
}

} // namespace vc
