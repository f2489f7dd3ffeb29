#pragma once

// Equal places for objects made and dropped by the ten thousand whose walks
// want them side by side: a server's channels and their shadows. Places come
// from 64 KiB blocks aligned to their size, so that a place finds its block
// by its address; blocks come from 2 MiB chunks that the kernel may back with
// huge pages, as faulting in the memory of a server's first pass one small
// page at a time cost more than the pass's own work.

#include <cstddef>
#include <mutex>

namespace vc {

class PlacePool {
public:
    static constexpr size_t kBlockBytes = 64 * 1024;
    // What a block keeps of itself, before its first place.
    static constexpr size_t kHeaderBytes = 64;
    // Places larger than this come from the heap: a block holds at least four.
    static constexpr size_t kLargestPlace = (kBlockBytes - kHeaderBytes) / 4;

    // Places of `placeBytes` rounded up to 16. Sanitized builds poison a
    // place from when it is given back until it is taken again, and the
    // places of a block never handed out: a use of one is reported as the
    // heap's would be, while the pool hands out places as it does unsanitized.
    explicit PlacePool(size_t placeBytes);
    // Every place must have been given back.
    ~PlacePool();
    PlacePool(const PlacePool&) = delete;
    PlacePool& operator=(const PlacePool&) = delete;

    size_t placeBytes() const { return placeBytes_; }
    size_t placesPerBlock() const { return placesPerBlock_; }
    // Uninitialised memory for one place; throws std::bad_alloc.
    void* take();
    // A place this pool handed out, or null.
    void give(void* place);

    // The process's pool for places of at least `placeBytes`, shared by every
    // caller of a similar size. Sizes are rounded to a few dozen classes, so
    // that however many kinds of object ask (a downloaded package may declare
    // thousands of classes), the pools hold a bounded number of part-used
    // blocks. Never destroyed.
    static PlacePool& forSize(size_t placeBytes);
    // The size of `placeBytes`' class: a multiple of 64 up to 512, then of a
    // quarter of the power of two below it.
    static size_t sizeClass(size_t placeBytes);

private:
    struct Block;
    void add(Block* block);
    void remove(Block* block);
    // Gives an empty block back to the chunks.
    void release(Block* block);
    bool full(const Block& block) const;

    size_t placeBytes_ = 0;
    size_t placesPerBlock_ = 0;
    bool pooled_ = true;
    std::mutex lock_;
    // Blocks with a free place; the rest are full and known only to their places.
    Block* withRoom_ = nullptr;
};

} // namespace vc
