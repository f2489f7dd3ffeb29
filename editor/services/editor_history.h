#pragma once

#include "engine/core/math_types.h"
#include "engine/resources/resource_classes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vc {

class UObject;

// The editor's undo and redo history. A step holds, for every object one
// operation touched, deep snapshots of its property values (and of the native
// geometry of models and polygon lists) from before and after the operation,
// and the level's actor list at both moments. Undo writes the before side
// back, redo the after side. The history never makes or frees an object: an
// actor that leaves the level is only marked pending kill.
class EditorHistory {
public:
    // A native array of plain values cut into pages of kPageBytes. A capture
    // that is given an earlier one shares each page whose bytes are the same
    // there, so steps over a large model hold and copy only the pages an
    // operation changed.
    struct PagedArray {
        static constexpr size_t kPageBytes = size_t(64) << 10;
        size_t bytes = 0;
        std::vector<std::shared_ptr<const uint8_t[]>> pages;
    };
    // The native geometry of a model (polygons empty) or of a polygon list
    // (everything else empty). Made whole by captureNative, never changed.
    struct NativeState {
        PagedArray vectors;
        PagedArray points;
        PagedArray nodes;
        PagedArray surfaces;
        PagedArray vertexPool;
        int32_t sharedSideCount = 0;
        std::vector<BspZone> zones;
        UPolys* polys = nullptr;
        PagedArray lightMaps;
        PagedArray lightBits;
        PagedArray bounds;
        PagedArray leafHulls;
        PagedArray leaves;
        PagedArray lights;
        int32_t outside = 0;
        int32_t polysLinked = 0;
        Box boundingBox;
        Sphere boundingSphere;
        std::vector<Poly> polygons;
    };
    // A block of property values laid out by the captured object's class; its
    // deleter destroys the values through that class.
    using PropertySnapshot = std::shared_ptr<uint8_t>;
    using NativeSnapshot = std::shared_ptr<const NativeState>;

    struct Entry {
        UObject* object = nullptr;
        PropertySnapshot propertiesBefore;
        PropertySnapshot propertiesAfter;
        NativeSnapshot nativeBefore;
        NativeSnapshot nativeAfter;
        uint8_t pendingKillBefore = 0;
        uint8_t pendingKillAfter = 0;
    };

    struct Step {
        std::string description;
        ULevel* level = nullptr;
        std::vector<UObject*> actorsBefore;
        std::vector<UObject*> actorsAfter;
        std::vector<Entry> entries;
        // Given by commit, never 0; tells one committed state from another.
        uint64_t serial = 0;
    };

    EditorHistory();
    ~EditorHistory();
    EditorHistory(const EditorHistory&) = delete;
    EditorHistory& operator=(const EditorHistory&) = delete;

    // Opens a step (dropping one still open) and takes the before snapshots
    // of each distinct object named.
    void begin(ULevel* level, const std::vector<UObject*>& objects, const std::string& description);
    void commit();
    void cancel();
    // Puts back what the open step holds snapshots of, and the level's actor
    // list, then drops the step: for an operation that stopped halfway.
    void rollBack();
    bool undo();
    bool redo();
    size_t undoCount() const { return undoStack_.size(); }
    size_t redoCount() const { return redoStack_.size(); }
    bool isOpen() const { return open_ != nullptr; }
    std::string undoDescription() const;
    std::string redoDescription() const;
    // Steps begun since the history was made, so a tool can tell whether the
    // open step is still the one it began.
    uint64_t beginCount() const { return beginCount_; }
    // The state the stacks stand at: the serial of the newest undo step, 0
    // with none. Undoing back to a state gives its value again; a new commit
    // gives a value never seen before.
    uint64_t state() const { return undoStack_.empty() ? 0 : undoStack_.back().serial; }
    // Runs at the start of every begin, before a step still open is dropped,
    // so its owner can close that step first.
    std::function<void()> beforeBegin;
    void clear();
    // Drops what the history keeps of these objects outside its steps; called
    // before they are erased.
    void forgetObjects(const std::unordered_set<UObject*>& objects);
    // The committed steps, oldest first (read-only).
    const std::vector<Step>& undoSteps() const { return undoStack_; }

    static PropertySnapshot capture(UObject* object);
    static void restore(UObject* object, const PropertySnapshot& snapshot);
    // `like`, an earlier state of the same kind, lends the pages that did not change.
    static NativeSnapshot captureNative(UObject* object, const NativeState* like = nullptr);
    static void restoreNative(UObject* object, const NativeSnapshot& state);
    static void applyStep(const Step& step, bool redo);

private:
    // Notes `state` as the newest state of `object` this history has seen.
    void sawNative(UObject* object, const NativeSnapshot& state);

    std::vector<Step> undoStack_;
    std::vector<Step> redoStack_;
    std::unique_ptr<Step> open_;
    uint64_t beginCount_ = 0;
    uint64_t commitCount_ = 0;
    // The newest state seen of each object with native state, whose pages a
    // new capture shares where the bytes are still the same. Only a source
    // of pages, never restored, so it outlives clear(): a first step after
    // it copies only what changed. An erased object's entry goes with it.
    std::unordered_map<const UObject*, NativeSnapshot> lastSeen_;
};

} // namespace vc
