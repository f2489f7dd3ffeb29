#pragma once

// A hash map keyed by pointers, kept in one array by the library's flat map:
// the replication pass looks up a player's maps for every actor and player
// on every pass, and a node per entry, as the standard map has, costs an
// allocation per insert and a cache miss per lookup. Adds a version for
// holders of values found earlier, and erases a value only once the map no
// longer holds it.
//
// Unlike the standard map, inserting may move the values: references and
// iterators into the map hold only until the next insert or erase.

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vc {

template <class Key, class Value>
class PointerMap {
    static_assert(std::is_pointer_v<Key>);
    using Map = absl::flat_hash_map<Key, Value>;

public:
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    PointerMap() = default;
    PointerMap(PointerMap&& other) noexcept { swap(other); }
    PointerMap& operator=(PointerMap&& other) noexcept {
        PointerMap moved(std::move(other));
        swap(moved);
        return *this;
    }

    size_t size() const { return map_.size(); }
    // Changes whenever an entry comes or goes, or operator[] hands out a value
    // that may be replaced: a holder of values found earlier knows them still
    // good while it stays. (A value replaced through an iterator is not seen.)
    uint64_t version() const { return version_; }
    bool empty() const { return map_.empty(); }

    iterator begin() { return map_.begin(); }
    iterator end() { return map_.end(); }
    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }

    iterator find(Key key) { return map_.find(key); }
    const_iterator find(Key key) const { return map_.find(key); }
    size_t count(Key key) const { return map_.count(key); }
    bool contains(Key key) const { return map_.contains(key); }
    // Room for n entries without growing.
    void reserve(size_t n) { map_.reserve(n); }
    // Starts fetching the memory where a lookup of the key begins, for a
    // caller that looks up many keys it knows in advance.
    void prefetch(Key key) const { map_.prefetch(key); }

    Value& at(Key key) {
        auto found = map_.find(key);
        if (found == map_.end()) throw std::out_of_range("PointerMap::at");
        return found->second;
    }
    const Value& at(Key key) const {
        auto found = map_.find(key);
        if (found == map_.end()) throw std::out_of_range("PointerMap::at");
        return found->second;
    }

    template <class... Args>
    std::pair<iterator, bool> try_emplace(Key key, Args&&... args) {
        auto result = map_.try_emplace(key, std::forward<Args>(args)...);
        if (result.second) ++version_;
        return result;
    }
    Value& operator[](Key key) {
        ++version_;
        return map_[key];
    }

    size_t erase(Key key) {
        auto found = map_.find(key);
        if (found == map_.end()) return 0;
        erase(found);
        return 1;
    }
    void erase(iterator position) {
        // Ended after the map lets it go: its destructor may look at the map.
        [[maybe_unused]] Value gone = std::move(position->second);
        map_.erase(position);
        ++version_;
    }

    void clear() {
        // Taken out first: a value's destructor may look at the map.
        PointerMap old(std::move(*this));
        version_ = old.version_ + 1;
    }

private:
    void swap(PointerMap& other) noexcept {
        map_.swap(other.map_);
        // Both hold other values now.
        version_ = other.version_ = std::max(version_, other.version_) + 1;
    }

    Map map_;
    uint64_t version_ = 0;
};

} // namespace vc
