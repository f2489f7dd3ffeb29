#pragma once

#include <cstdint>
#include <vector>

namespace vc {

class RenderDevice;

// Surface lightmaps of one model packed into square RGBA8 pages on the render
// device, with a parallel set of fog pages. The atlas owns its page textures.
class LightmapAtlas {
public:
    // An empty atlas, not built; the device is not owned and must outlive it.
    LightmapAtlas(RenderDevice& device, int32_t pageSize);
    // Releases the page textures.
    ~LightmapAtlas();
    LightmapAtlas(const LightmapAtlas&) = delete;
    LightmapAtlas& operator=(const LightmapAtlas&) = delete;

    bool isBuilt() const { return built; }
    // Deletes the page and fog page textures on the device (each list in one
    // call, also when empty) and returns to the empty, unbuilt state.
    void releaseTextures();

    RenderDevice* device;
    int32_t pageSize;
    bool built = false;
    // Texture id of every lightmap page (0 = none).
    std::vector<uint32_t> pageTextures;
    // Parallel to pageTextures; empty until the first fog map.
    std::vector<uint32_t> fogPageTextures;
};

} // namespace vc
