#pragma once

// A hash map keyed by pointers that keeps its entries in one array (open
// addressing with linear probing, at most half full). The replication pass
// looks up a player's maps for every actor and player on every pass: a node
// per entry, as the standard map has, costs an allocation per insert and a
// cache miss per lookup.
//
// Unlike the standard map, inserting may move the values: references and
// iterators into the map hold only until the next insert or erase.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vc {

template <class Key, class Value>
class PointerMap {
    static_assert(std::is_pointer_v<Key>);

public:
    struct Entry {
        Key first{};
        Value second{};
    };

    template <class E>
    class Iterator {
    public:
        Iterator(E* at, E* end) : at_(at), end_(end) { skipEmpty(); }
        E& operator*() const { return *at_; }
        E* operator->() const { return at_; }
        Iterator& operator++() {
            ++at_;
            skipEmpty();
            return *this;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        friend class PointerMap;
        void skipEmpty() {
            while (at_ != end_ && at_->first == vacant())
                ++at_;
        }
        E* at_;
        E* end_;
    };
    using iterator = Iterator<Entry>;
    using const_iterator = Iterator<const Entry>;

    PointerMap() = default;
    PointerMap(PointerMap&& other) noexcept { swap(other); }
    PointerMap& operator=(PointerMap&& other) noexcept {
        PointerMap moved(std::move(other));
        swap(moved);
        return *this;
    }

    size_t size() const { return size_; }
    // Changes whenever an entry comes or goes, or operator[] hands out a value
    // that may be replaced: a holder of values found earlier knows them still
    // good while it stays. (A value replaced through an iterator is not seen.)
    uint64_t version() const { return version_; }
    bool empty() const { return size_ == 0; }

    iterator begin() { return {slots_.get(), slots_.get() + capacity_}; }
    iterator end() { return {slots_.get() + capacity_, slots_.get() + capacity_}; }
    const_iterator begin() const { return {slots_.get(), slots_.get() + capacity_}; }
    const_iterator end() const { return {slots_.get() + capacity_, slots_.get() + capacity_}; }

    iterator find(Key key) {
        const size_t at = slotOf(key);
        return at == kNone ? end() : iterator(slots_.get() + at, slots_.get() + capacity_);
    }
    const_iterator find(Key key) const {
        const size_t at = slotOf(key);
        return at == kNone ? end() : const_iterator(slots_.get() + at, slots_.get() + capacity_);
    }
    size_t count(Key key) const { return slotOf(key) == kNone ? 0 : 1; }
    // Room for n entries without growing.
    void reserve(size_t n) {
        if (n * 2 <= capacity_) return;
        size_t capacity = capacity_ ? capacity_ : 16;
        while (n * 2 > capacity)
            capacity *= 2;
        rehash(capacity);
    }
    // Starts fetching the memory where a lookup of the key begins, for a
    // caller that looks up many keys it knows in advance.
    void prefetch(Key key) const {
        if (size_ != 0) __builtin_prefetch(&slots_[home(key)]);
    }
    bool contains(Key key) const { return slotOf(key) != kNone; }

    Value& at(Key key) {
        const size_t at = slotOf(key);
        if (at == kNone) throw std::out_of_range("PointerMap::at");
        return slots_[at].second;
    }
    const Value& at(Key key) const {
        const size_t at = slotOf(key);
        if (at == kNone) throw std::out_of_range("PointerMap::at");
        return slots_[at].second;
    }

    template <class... Args>
    std::pair<iterator, bool> try_emplace(Key key, Args&&... args) {
        size_t at = slotOf(key);
        if (at != kNone) return {iterator(slots_.get() + at, slots_.get() + capacity_), false};
        if ((size_ + 1) * 2 > capacity_) grow();
        at = home(key);
        while (slots_[at].first != vacant())
            at = (at + 1) & (capacity_ - 1);
        slots_[at].second = Value(std::forward<Args>(args)...);
        slots_[at].first = key;
        ++size_;
        ++version_;
        return {iterator(slots_.get() + at, slots_.get() + capacity_), true};
    }
    Value& operator[](Key key) {
        ++version_;
        return try_emplace(key).first->second;
    }

    size_t erase(Key key) {
        const size_t at = slotOf(key);
        if (at == kNone) return 0;
        eraseSlot(at);
        return 1;
    }
    void erase(iterator position) { eraseSlot(size_t(position.at_ - slots_.get())); }

    void clear() {
        // Taken out first: a value's destructor may look at the map.
        PointerMap old(std::move(*this));
        version_ = old.version_ + 1;
    }

private:
    static constexpr size_t kNone = SIZE_MAX;
    static Key vacant() { return reinterpret_cast<Key>(~uintptr_t(0)); }

    size_t home(Key key) const {
        // Objects are aligned: the low bits carry nothing.
        return size_t(((uintptr_t(key) >> 3) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    size_t slotOf(Key key) const {
        if (size_ == 0) return kNone;
        for (size_t at = home(key);; at = (at + 1) & (capacity_ - 1)) {
            if (slots_[at].first == key) return at;
            if (slots_[at].first == vacant()) return kNone;
        }
    }
    void eraseSlot(size_t hole) {
        [[maybe_unused]] Value gone = std::move(slots_[hole].second);
        slots_[hole].second = Value();
        slots_[hole].first = vacant();
        --size_;
        ++version_;
        // Entries after the hole that would no longer be found move back into it.
        for (size_t at = (hole + 1) & (capacity_ - 1); slots_[at].first != vacant(); at = (at + 1) & (capacity_ - 1)) {
            const size_t want = home(slots_[at].first);
            const bool stays = hole <= at ? (hole < want && want <= at) : (hole < want || want <= at);
            if (stays) continue;
            slots_[hole].first = slots_[at].first;
            slots_[hole].second = std::move(slots_[at].second);
            slots_[at].second = Value();
            slots_[at].first = vacant();
            hole = at;
        }
    }
    void grow() { rehash(capacity_ ? capacity_ * 2 : 16); }
    void rehash(size_t capacity) {
        const size_t oldCapacity = capacity_;
        std::unique_ptr<Entry[]> old = std::move(slots_);
        capacity_ = capacity;
        shift_ = 64;
        for (size_t c = capacity_; c > 1; c >>= 1)
            --shift_;
        slots_ = std::make_unique<Entry[]>(capacity_);
        for (size_t i = 0; i < capacity_; ++i)
            slots_[i].first = vacant();
        for (size_t i = 0; i < oldCapacity; ++i) {
            if (old[i].first == vacant()) continue;
            size_t at = home(old[i].first);
            while (slots_[at].first != vacant())
                at = (at + 1) & (capacity_ - 1);
            slots_[at].first = old[i].first;
            slots_[at].second = std::move(old[i].second);
        }
    }
    void swap(PointerMap& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(size_, other.size_);
        std::swap(shift_, other.shift_);
        // Both hold other values now.
        version_ = other.version_ = std::max(version_, other.version_) + 1;
    }

    std::unique_ptr<Entry[]> slots_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    unsigned shift_ = 64;
    uint64_t version_ = 0;
};

} // namespace vc
