#include "engine/core/place_pool.h"

#include "engine/core/sanitizers.h"

#include <sys/mman.h>
#if VC_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <memory>
#include <vector>

namespace vc {

namespace {

// Memory no place may be used through until it is unpoisoned (sanitized builds only).
void poison([[maybe_unused]] void* memory, [[maybe_unused]] size_t bytes) {
#if VC_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(memory, bytes);
#endif
}

void unpoison([[maybe_unused]] void* memory, [[maybe_unused]] size_t bytes) {
#if VC_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#endif
}

constexpr size_t kChunkBytes = 2 * 1024 * 1024;
constexpr size_t kBlocksPerChunk = kChunkBytes / PlacePool::kBlockBytes;
static_assert(kBlocksPerChunk <= 32, "a chunk's free blocks are one 32-bit mask");

// Hands out blocks from chunks shared by every pool. A chunk whose blocks are
// all free goes back to the kernel, but one is kept so that a pool that
// empties and fills again does not map and fault in a chunk each time.
class BlockSource {
public:
    void* take() {
        std::lock_guard<std::mutex> hold(lock_);
        auto chunk = std::find_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.freeBlocks != 0; });
        if (chunk == chunks_.end()) chunk = chunks_.insert(chunks_.end(), Chunk{mapChunk(), kAllFree});
        const int index = __builtin_ctz(chunk->freeBlocks);
        chunk->freeBlocks &= ~(1u << index);
        return chunk->base + size_t(index) * PlacePool::kBlockBytes;
    }

    void give(void* block) {
        std::lock_guard<std::mutex> hold(lock_);
        auto* base = reinterpret_cast<std::byte*>(reinterpret_cast<uintptr_t>(block) & ~(kChunkBytes - 1));
        auto chunk = std::find_if(chunks_.begin(), chunks_.end(), [&](const Chunk& c) { return c.base == base; });
        if (chunk == chunks_.end()) return;
        chunk->freeBlocks |= 1u << ((static_cast<std::byte*>(block) - base) / PlacePool::kBlockBytes);
        if (chunk->freeBlocks != kAllFree) return;
        const bool anotherFree = std::any_of(chunks_.begin(), chunks_.end(), [&](const Chunk& c) {
            return &c != &*chunk && c.freeBlocks == kAllFree;
        });
        if (!anotherFree) return;
#if VC_ADDRESS_SANITIZER
        __lsan_unregister_root_region(chunk->base, kChunkBytes);
#endif
        munmap(chunk->base, kChunkBytes);
        chunks_.erase(chunk);
    }

private:
    static constexpr uint32_t kAllFree = kBlocksPerChunk == 32 ? ~0u : (1u << kBlocksPerChunk) - 1;
    struct Chunk {
        std::byte* base;
        uint32_t freeBlocks;
    };

    // A chunk aligned to its size, the alignment huge pages need.
    static std::byte* mapChunk() {
        void* mapped = mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        auto* start = static_cast<std::byte*>(mapped);
        auto* base = reinterpret_cast<std::byte*>((reinterpret_cast<uintptr_t>(start) + kChunkBytes - 1) &
                                                  ~(kChunkBytes - 1));
        if (base != start) munmap(start, size_t(base - start));
        if (std::byte* end = base + kChunkBytes; end != start + 2 * kChunkBytes)
            munmap(end, size_t(start + 2 * kChunkBytes - end));
        // Only advice: without huge pages the chunk is faulted in small pages.
        madvise(base, kChunkBytes, MADV_HUGEPAGE);
#if VC_ADDRESS_SANITIZER
        // The leak check looks for the heap's blocks that places point to.
        __lsan_register_root_region(base, kChunkBytes);
#endif
        return base;
    }

    std::mutex lock_;
    std::vector<Chunk> chunks_;
};

BlockSource& blockSource() {
    static BlockSource* source = new BlockSource; // outlives every pool
    return *source;
}

} // namespace

// Sits at the start of its block. A block hands out its places in order, then
// those freed; one whose places are all free goes back (but the last with
// room), so that places taken later lie side by side again rather than
// wherever earlier ones were freed.
struct PlacePool::Block {
    Block* previous = nullptr; // in the pool's list of blocks with room
    Block* next = nullptr;
    void* freed = nullptr; // freed places, each holding the next
    size_t used = 0;
    size_t fresh = 0; // the first place never handed out
};

PlacePool::PlacePool(size_t placeBytes) {
    static_assert(sizeof(Block) <= kHeaderBytes);
    placeBytes_ = (std::max<size_t>(placeBytes, 1) + 15) / 16 * 16;
    pooled_ = placeBytes_ <= kLargestPlace;
    placesPerBlock_ = pooled_ ? (kBlockBytes - kHeaderBytes) / placeBytes_ : 0;
}

PlacePool::~PlacePool() {
    // Only the last block with room can be left, with nothing in it.
    while (Block* block = withRoom_) {
        remove(block);
        release(block);
    }
}

void PlacePool::release(Block* block) {
    block->~Block();
    unpoison(block, kBlockBytes);
    blockSource().give(block);
}

bool PlacePool::full(const Block& block) const {
    return !block.freed && block.fresh == placesPerBlock_;
}

void PlacePool::add(Block* block) {
    block->previous = nullptr;
    block->next = withRoom_;
    if (withRoom_) withRoom_->previous = block;
    withRoom_ = block;
}

void PlacePool::remove(Block* block) {
    (block->previous ? block->previous->next : withRoom_) = block->next;
    if (block->next) block->next->previous = block->previous;
    block->previous = block->next = nullptr;
}

void* PlacePool::take() {
    if (!pooled_) return ::operator new(placeBytes_);
    std::lock_guard<std::mutex> hold(lock_);
    Block* block = withRoom_;
    if (!block) {
        block = new (blockSource().take()) Block;
        poison(reinterpret_cast<std::byte*>(block) + kHeaderBytes, kBlockBytes - kHeaderBytes);
        add(block);
    }
    void* place;
    if (block->freed) {
        place = block->freed;
        unpoison(place, placeBytes_);
        std::memcpy(&block->freed, place, sizeof(void*));
    } else {
        place = reinterpret_cast<std::byte*>(block) + kHeaderBytes + block->fresh++ * placeBytes_;
        unpoison(place, placeBytes_);
    }
    ++block->used;
    if (full(*block)) remove(block);
    return place;
}

void PlacePool::give(void* place) {
    if (!place) return;
    if (!pooled_) return ::operator delete(place);
    std::lock_guard<std::mutex> hold(lock_);
    auto* block = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(place) & ~(kBlockBytes - 1));
    const bool wasFull = full(*block);
    std::memcpy(place, &block->freed, sizeof(void*));
#if VC_ADDRESS_SANITIZER
    // What the place held could otherwise keep a leaked block reachable.
    std::memset(static_cast<std::byte*>(place) + sizeof(void*), 0, placeBytes_ - sizeof(void*));
#endif
    poison(place, placeBytes_);
    block->freed = place;
    --block->used;
    if (wasFull) add(block);
    if (block->used == 0 && (withRoom_ != block || block->next)) {
        remove(block);
        release(block);
    }
}

size_t PlacePool::sizeClass(size_t placeBytes) {
    const size_t bytes = std::max<size_t>(placeBytes, 1);
    if (bytes <= 512) return (bytes + 63) / 64 * 64;
    const size_t step = std::bit_floor(bytes - 1) / 4;
    return (bytes + step - 1) / step * step;
}

PlacePool& PlacePool::forSize(size_t placeBytes) {
    static std::mutex lock;
    // By class size; a few dozen at most below kLargestPlace.
    static auto* pools = new std::vector<std::pair<size_t, std::unique_ptr<PlacePool>>>(); // outlives every place
    const size_t bytes = sizeClass(placeBytes);
    std::lock_guard<std::mutex> hold(lock);
    for (auto& [size, pool] : *pools)
        if (size == bytes) return *pool;
    return *pools->emplace_back(bytes, std::make_unique<PlacePool>(bytes)).second;
}

} // namespace vc
