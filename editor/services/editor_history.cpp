/*
 * Records what an operation changes between begin and commit, then moves the finished step back
 * and forth between an undo and a redo stack. Both begin and commit read objects through capture
 * and captureNative, while undo, redo and rollBack write them back through applyStep. Model arrays
 * are held as shared pages, and lastSeen_ supplies the pages that a new capture may reuse. Each
 * history also joins a list for the whole process, through which a single erase listener makes it
 * drop its steps before objects disappear.
 */
#include "editor/services/editor_history.h"

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace vc {
namespace {

// Histories alive now. Erase listeners are never removed, so one listener
// serves them all and reaches only these.
std::vector<EditorHistory*>& liveHistories() {
    // Made on first use, so a static history in another file finds it ready. Such a history calls
    // this in its constructor and is therefore destroyed before the list.
    static std::vector<EditorHistory*> histories;
    return histories;
}

// An open step counts as well, since its entries name objects by plain pointer just like those of
// committed steps.
bool holdsSteps(const EditorHistory& history) {
    return history.isOpen() || history.undoCount() || history.redoCount();
}

void joinLiveHistories(EditorHistory* history) {
    static bool listening = false;
    if (!listening) {
        // A step names objects by plain pointer and its snapshots hold the
        // references the values had: an erasure would leave them dangling, so
        // a history holding steps forgets them before anything of the set goes.
        objects::addEraseListener([](const std::unordered_set<UObject*>& set) {
            // An erasure of nothing must not cost the user the undo steps.
            if (set.empty()) return;
            for (EditorHistory* history : liveHistories()) {
                // clear keeps lastSeen_, so forgetObjects has to run too, whether or not the
                // history held steps.
                if (holdsSteps(*history)) history->clear();
                history->forgetObjects(set);
            }
        });
        listening = true;
    }
    liveHistories().push_back(history);
}

std::vector<UObject*> actorList(const ULevel* level) {
    return level ? level->actors : std::vector<UObject*>{};
}

using PagedArray = EditorHistory::PagedArray;

// The array's bytes in pages; a page of `like` (null: none) holding the same
// bytes at the same place is shared instead of copied.
template <typename T> PagedArray capturePages(const std::vector<T>& values, const PagedArray* like) {
    // Pages are compared and copied as raw bytes, which is only allowed for trivially copyable
    // elements.
    static_assert(std::is_trivially_copyable_v<T>);
    PagedArray out;
    out.bytes = values.size() * sizeof(T);
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    // Rounds up: 100000 bytes give 2 pages, the second holding 34464 bytes, and an empty array
    // gives none.
    const size_t count = (out.bytes + PagedArray::kPageBytes - 1) / PagedArray::kPageBytes;
    out.pages.resize(count);
    std::vector<size_t> fresh;
    for (size_t page = 0; page < count; ++page) {
        const size_t at = page * PagedArray::kPageBytes;
        const size_t size = std::min(PagedArray::kPageBytes, out.bytes - at);
        // The page count is tested first, so that like->bytes - at cannot wrap below zero. The
        // sizes must match as well: a short last page that has since grown is copied anew.
        if (like && page < like->pages.size() && std::min(PagedArray::kPageBytes, like->bytes - at) == size &&
            std::memcmp(like->pages[page].get(), bytes + at, size) == 0)
            out.pages[page] = like->pages[page];
        else
            fresh.push_back(page);
    }
    // Everything was shared. Leaving here also keeps fresh.back() below from being called on an
    // empty list.
    if (fresh.empty()) return out;
    // The new pages share one block: one allocation of fresh memory costs
    // far less than one per page.
    const size_t last = fresh.back() * PagedArray::kPageBytes;
    // Page numbers in fresh ascend and only the array's last page can be short, so only the last
    // fresh page needs its own size. For the 100000 bytes above, both pages fresh take 65536 +
    // 34464, the second alone 34464.
    const size_t blockBytes = (fresh.size() - 1) * PagedArray::kPageBytes + std::min(PagedArray::kPageBytes, out.bytes - last);
    const std::shared_ptr<uint8_t[]> block(new uint8_t[blockBytes]);
    for (size_t i = 0; i < fresh.size(); ++i) {
        const size_t at = fresh[i] * PagedArray::kPageBytes;
        uint8_t* page = block.get() + i * PagedArray::kPageBytes;
        std::memcpy(page, bytes + at, std::min(PagedArray::kPageBytes, out.bytes - at));
        // The aliasing constructor makes each page a co-owner of the whole block, so the block
        // lives until the last of its pages is released.
        out.pages[fresh[i]] = std::shared_ptr<const uint8_t[]>(block, page);
    }
    return out;
}

template <typename T> void restorePages(std::vector<T>& values, const PagedArray& state) {
    static_assert(std::is_trivially_copyable_v<T>);
    // The bytes must come from a capture of the same T, which makes the division exact. The loop
    // then overwrites every element, whatever the vector held.
    values.resize(state.bytes / sizeof(T));
    auto* bytes = reinterpret_cast<uint8_t*>(values.data());
    for (size_t page = 0, at = 0; page < state.pages.size(); ++page, at += PagedArray::kPageBytes)
        std::memcpy(bytes + at, state.pages[page].get(), std::min(PagedArray::kPageBytes, state.bytes - at));
}

} // namespace

EditorHistory::EditorHistory() {
    joinLiveHistories(this);
}

EditorHistory::~EditorHistory() {
    auto& histories = liveHistories();
    // Without this the erase listener would call into a destroyed history.
    histories.erase(std::remove(histories.begin(), histories.end(), this), histories.end());
}

void EditorHistory::begin(ULevel* level, const std::vector<UObject*>& objects, const std::string& description) {
    if (beforeBegin) beforeBegin();
    ++beginCount_;
    open_.reset();
    auto step = std::make_unique<Step>();
    step->description = description;
    step->level = level;
    step->actorsBefore = actorList(level);
    std::unordered_set<UObject*> seen;
    for (UObject* object : objects) {
        // For A, null, A only one entry is made. Nulls must stay out because commit and applyStep
        // use entry.object without a test.
        if (!object || !seen.insert(object).second) continue;
        Entry entry;
        entry.object = object;
        entry.propertiesBefore = capture(object);
        const auto last = lastSeen_.find(object);
        // The last state seen lends its pages, so an object captured again unchanged costs hardly
        // any new memory.
        entry.nativeBefore = captureNative(object, last != lastSeen_.end() ? last->second.get() : nullptr);
        sawNative(object, entry.nativeBefore);
        entry.pendingKillBefore = object->pendingKill;
        step->entries.push_back(std::move(entry));
    }
    // Set only after all captures, so an exception in one of them leaves no half-filled step open.
    open_ = std::move(step);
}

void EditorHistory::commit() {
    // With no step open this does nothing, so an operation may call it after its step was dropped,
    // for example by an erasure.
    if (!open_) return;
    Step& step = *open_;
    step.actorsAfter = actorList(step.level);
    for (Entry& entry : step.entries) {
        entry.propertiesAfter = capture(entry.object);
        // Compared with the before side, so a step that changes one page of a large model stores
        // only that page twice.
        entry.nativeAfter = captureNative(entry.object, entry.nativeBefore.get());
        sawNative(entry.object, entry.nativeAfter);
        entry.pendingKillAfter = entry.object->pendingKill;
    }
    // Counting up first makes the first serial 1 and leaves 0 for state() with an empty undo
    // stack.
    step.serial = ++commitCount_;
    undoStack_.push_back(std::move(step));
    open_.reset();
    // The undone steps started from a state that this commit has replaced, so they can no longer
    // be redone.
    redoStack_.clear();
}

// The objects keep whatever the operation did to them. Use rollBack to put the old values back.
void EditorHistory::cancel() {
    open_.reset();
}

void EditorHistory::rollBack() {
    if (!open_) return;
    // Actors added since the begin leave the list with the step's undo.
    open_->actorsAfter = actorList(open_->level);
    // The after sides of the entries are still empty here, but the undo direction does not read
    // them.
    applyStep(*open_, false);
    open_.reset();
}

bool EditorHistory::undo() {
    if (undoStack_.empty()) return false;
    Step step = std::move(undoStack_.back());
    undoStack_.pop_back();
    applyStep(step, false);
    // The objects now hold their before state again, so that becomes the source of pages for the
    // next capture.
    for (const Entry& entry : step.entries)
        sawNative(entry.object, entry.nativeBefore);
    // The step keeps its serial, so a later redo brings state() back to the value it had.
    redoStack_.push_back(std::move(step));
    return true;
}

bool EditorHistory::redo() {
    if (redoStack_.empty()) return false;
    Step step = std::move(redoStack_.back());
    redoStack_.pop_back();
    // Mirror of undo: the after side is written, and it becomes the newest state seen below.
    applyStep(step, true);
    for (const Entry& entry : step.entries)
        sawNative(entry.object, entry.nativeAfter);
    undoStack_.push_back(std::move(step));
    return true;
}

std::string EditorHistory::undoDescription() const {
    return undoStack_.empty() ? std::string() : undoStack_.back().description;
}

std::string EditorHistory::redoDescription() const {
    return redoStack_.empty() ? std::string() : redoStack_.back().description;
}

void EditorHistory::sawNative(UObject* object, const NativeSnapshot& state) {
    // Only a model's state lends pages; a polygon list's is copied whole.
    if (state && dynamic_cast<const UModel*>(object)) lastSeen_[object] = state;
}

// Touches the page sources only. Steps that name the objects are dropped by clear.
void EditorHistory::forgetObjects(const std::unordered_set<UObject*>& objects) {
    for (UObject* object : objects)
        lastSeen_.erase(object);
}

// commitCount_ runs on, so a serial from before the clearing is not given out again.
void EditorHistory::clear() {
    open_.reset();
    undoStack_.clear();
    redoStack_.clear();
}

EditorHistory::PropertySnapshot EditorHistory::capture(UObject* object) {
    // A null snapshot stands for an object without property values, and restore leaves such an
    // object alone.
    if (!object || !object->objectClass || !object->values) return nullptr;
    const UClass* cls = object->objectClass;
    // At least one byte, because calloc may return null for size 0 and that would be taken for a
    // lack of memory.
    const size_t size = std::max<size_t>(size_t(cls->size), 1);
    auto* block = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!block) throw std::bad_alloc();
    cls->initializeValues(block);
    try {
        cls->copyValues(block, object->values);
        // The deleter holds the class and not the object, so a snapshot can be released after its
        // object is gone, but the class has to outlive it.
        return PropertySnapshot(block, [cls](uint8_t* values) {
            cls->destroyValues(values);
            std::free(values);
        });
    } catch (...) {
        cls->destroyValues(block);
        std::free(block);
        throw;
    }
}

void EditorHistory::restore(UObject* object, const PropertySnapshot& snapshot) {
    // A killed object's block is the class's shared defaults: writing it would
    // change every killed object of the class.
    if (!object || !object->objectClass || !object->values || !snapshot || object->sharedValues) return;
    // Copied and not moved, since the same snapshot is written again each time the step is undone
    // or redone.
    object->objectClass->copyValues(object->values, snapshot.get());
}

EditorHistory::NativeSnapshot EditorHistory::captureNative(UObject* object, const NativeState* like) {
    if (auto* model = dynamic_cast<UModel*>(object)) {
        auto state = std::make_shared<NativeState>();
        state->vectors = capturePages(model->vectors, like ? &like->vectors : nullptr);
        state->points = capturePages(model->points, like ? &like->points : nullptr);
        state->nodes = capturePages(model->nodes, like ? &like->nodes : nullptr);
        state->surfaces = capturePages(model->surfaces, like ? &like->surfaces : nullptr);
        state->vertexPool = capturePages(model->vertexPool, like ? &like->vertexPool : nullptr);
        state->sharedSideCount = model->sharedSideCount;
        state->zones.assign(model->zones.begin(), model->zones.end());
        // Only the pointer is kept. The polygons in that list come back only if the list is an
        // object of the step itself.
        state->polys = model->polys;
        state->lightMaps = capturePages(model->lightMaps, like ? &like->lightMaps : nullptr);
        state->lightBits = capturePages(model->lightBits, like ? &like->lightBits : nullptr);
        state->bounds = capturePages(model->bounds, like ? &like->bounds : nullptr);
        state->leafHulls = capturePages(model->leafHulls, like ? &like->leafHulls : nullptr);
        state->leaves = capturePages(model->leaves, like ? &like->leaves : nullptr);
        state->lights = capturePages(model->lights, like ? &like->lights : nullptr);
        state->outside = model->outside;
        state->polysLinked = model->polysLinked;
        state->boundingBox = model->boundingBox;
        state->boundingSphere = model->boundingSphere;
        return state;
    }
    if (auto* polys = dynamic_cast<UPolys*>(object)) {
        auto state = std::make_shared<NativeState>();
        state->polygons = polys->polys;
        return state;
    }
    // Other objects have no native geometry. restoreNative takes the null as nothing to do.
    return nullptr;
}

void EditorHistory::restoreNative(UObject* object, const NativeSnapshot& state) {
    if (!object || !state) return;
    // The state must come from an object of the same kind: a polygon list's state has empty
    // arrays, which would clear a model.
    if (auto* model = dynamic_cast<UModel*>(object)) {
        restorePages(model->vectors, state->vectors);
        restorePages(model->points, state->points);
        restorePages(model->nodes, state->nodes);
        restorePages(model->surfaces, state->surfaces);
        restorePages(model->vertexPool, state->vertexPool);
        model->sharedSideCount = state->sharedSideCount;
        // The table always has its 64 entries; a state made elsewhere with
        // fewer leaves the rest cleared.
        model->zones = {};
        std::copy_n(state->zones.begin(), std::min(state->zones.size(), model->zones.size()), model->zones.begin());
        model->polys = state->polys;
        restorePages(model->lightMaps, state->lightMaps);
        restorePages(model->lightBits, state->lightBits);
        restorePages(model->bounds, state->bounds);
        restorePages(model->leafHulls, state->leafHulls);
        restorePages(model->leaves, state->leaves);
        restorePages(model->lights, state->lights);
        model->outside = state->outside;
        model->polysLinked = state->polysLinked;
        model->boundingBox = state->boundingBox;
        model->boundingSphere = state->boundingSphere;
        // Caches keyed by the model's geometry see the restore as a rebuild.
        ++model->revision;
        return;
    }
    if (auto* polys = dynamic_cast<UPolys*>(object)) polys->polys = state->polygons;
}

void EditorHistory::applyStep(const Step& step, bool redo) {
    if (step.level) {
        const std::vector<UObject*>& target = redo ? step.actorsAfter : step.actorsBefore;
        const std::vector<UObject*>& other = redo ? step.actorsBefore : step.actorsAfter;
        // If the level had A and B before and A, B and C after, undo marks C pending kill and sets
        // the list to A, B. Redo clears the mark and lists all three.
        const std::unordered_set<UObject*> kept(target.begin(), target.end());
        for (UObject* actor : other)
            if (actor && !kept.count(actor)) actor->pendingKill = true;
        for (UObject* actor : target)
            if (actor) actor->pendingKill = false;
        step.level->actors = target;
    }
    // Entries come after the actor list, so the flag recorded for an object overrides the one just
    // derived from the lists.
    for (const Entry& entry : step.entries) {
        restore(entry.object, redo ? entry.propertiesAfter : entry.propertiesBefore);
        restoreNative(entry.object, redo ? entry.nativeAfter : entry.nativeBefore);
        entry.object->pendingKill = (redo ? entry.pendingKillAfter : entry.pendingKillBefore) != 0;
    }
}

} // namespace vc
