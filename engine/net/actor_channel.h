#pragma once

// What replication keeps per class and per actor on a connection: a class's
// replication layout (its replicated property elements with their wire
// numbers and conditions, and its replicated function names) and the channel
// that holds the shadow copy of what a peer is believed to have.

#include "engine/core/name.h"
#include "engine/vm/pure_expression.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vc {
class PlacePool;
class UClass;
class UObject;
class UProperty;
} // namespace vc

namespace vc::net {

// How a channel's shadow is laid out: the class's replicated elements packed
// one after another, each at its alignment. A shadow of the class's whole
// layout would cost a class-sized block per actor and player, spreading the
// few bytes a pass compares over many cache lines.
struct ShadowLayout {
    ShadowLayout() = default;
    ShadowLayout(const ShadowLayout&) = delete;
    ShadowLayout& operator=(const ShadowLayout&) = delete;

    struct Element {
        UProperty* property = nullptr;
        // Byte offsets in an actor's values and in a shadow.
        uint64_t valueOffset = 0;
        uint64_t shadowOffset = 0;
    };
    // Bytes of a shadow that stand for bytes of a value in the actor's values.
    struct Piece {
        uint32_t shadowOffset = 0;
        uint32_t valueOffset = 0;
        uint32_t length = 0;
    };
    uint64_t size = 0;
    // Replicated elements whose values own memory.
    std::vector<Element> owning;
    // Replicated elements a new shadow takes from the class's defaults: all
    // but the configured ones, which start reset so that they go out at least once.
    // Those of plain bytes are copied as pieces, adjacent ones as one.
    std::vector<Element> copied;
    std::vector<Piece> copiedBytes;
    // Where an initial message's location and rotation land in a shadow.
    std::vector<Piece> location, rotation;

    // A new shadow holding the defaults (a value block of the class) as they are now.
    uint8_t* make(const uint8_t* classDefaults) const;
    void release(uint8_t* shadow) const;

    // A channel's shadow, made as make() does but from a pool of places,
    // followed in the same place by the channel's lists (ActorChannel::lastPacket
    // and dirty: `entries` of each), each entry -1 and 0.
    uint8_t* makeForChannel(const uint8_t* classDefaults) const;
    void releaseForChannel(uint8_t* shadow) const;
    std::span<int32_t> lastPacketsIn(uint8_t* shadow) const;
    std::span<uint8_t> dirtyIn(uint8_t* shadow) const;
    // The class's layout entries (ClassNetInfo::properties).
    uint64_t entries = 0;

private:
    uint64_t tailOffset() const { return (size + 7) / 8 * 8; }
    // The pool for shadows with their lists, found at the first channel.
    PlacePool& channelPlaces() const;
    mutable PlacePool* channelPlaces_ = nullptr;
    uint8_t* fill(uint8_t* shadow, const uint8_t* classDefaults) const;
    void empty(uint8_t* shadow) const;
};

// The last answer of a replication condition that reads only the actor's own
// variables through operators: it stands while those variables hold the same
// bytes, so a pass asks the code once where thousands of actors and players
// would each ask it the same.
struct ConditionMemo {
    // Whether the expression was read, for which class and before which erasure.
    bool read = false;
    const UClass* selfClass = nullptr;
    uint32_t eraseCount = 0;
    // The replication pass in which the class and code were last found to
    // hold; a pass asks the same conditions for every player.
    uint64_t checkedInPass = 0;
    std::optional<vm::PureExpression> expression;
    // The bytes of the variables when `value` was found.
    bool known = false;
    bool value = false;
    std::vector<uint8_t> inputs;
};

struct ClassNetInfo {
    struct Property {
        UProperty* property = nullptr;
        // Byte offset of this element in an actor's value block.
        uint64_t offset = 0;
        // Byte offset of this element in a channel's shadow (ShadowLayout).
        uint64_t shadowOffset = 0;
        // Index into `conditions`.
        uint64_t condition = 0;
        // The number on the wire is wireIndex + 1.
        int32_t wireIndex = 0;
        // When not 0, the element equals another exactly when these many
        // bytes do (numbers, names, structs of only those, without gaps).
        uint32_t plainSize = 0;
        // Set by the pass for each connection (bNetOwner, RemoteRole and the
        // like): compared with each channel's shadow, never with the actor's snapshot.
        bool perConnection = false;
        // An object or class reference; a bool (compared as not zero).
        bool objectValue = false;
        bool boolValue = false;
        // The bytes the element is compared by; 0 for what compares by its type.
        uint64_t plainLength() const { return objectValue ? sizeof(UObject*) : boolValue ? 4 : plainSize; }
    };
    struct Condition {
        // The class whose bytecode holds the condition expression.
        UClass* declaringClass = nullptr;
        uint16_t codeOffset = 0;
        // Decided by the actor's animation state instead of by code.
        bool animationRule = false;
        // A property condition's last answer (a function's condition has none).
        std::shared_ptr<ConditionMemo> memo;
    };

    std::vector<Property> properties;
    std::vector<Condition> conditions;
    // Shared with the channels, whose shadows it frees.
    std::shared_ptr<ShadowLayout> shadow = std::make_shared<ShadowLayout>();
    // Replicated functions of the class and its superclasses, each once, by text.
    std::vector<Name> functions;
    // Indices into `properties` of the object and class elements, whose
    // "changed" also depends on the connection, and of the perConnection ones.
    std::vector<uint32_t> objectElements;
    std::vector<uint32_t> connectionElements;
    // The snapshot's quick test that nothing changed (see ValueSnapshot): the
    // elements not set per connection that compare byte for byte (numbers,
    // names, bools, references by pointer), adjacent ones in one run, and the
    // others (text, arrays, structs with gaps), compared by their type.
    struct Run {
        uint64_t valueOffset = 0;
        uint64_t shadowOffset = 0;
        uint64_t length = 0;
    };
    std::vector<Run> snapshotRuns;
    std::vector<uint32_t> snapshotOthers;
    // Every element is a number, name, bool or reference and the shadow owns
    // no memory: channels in the same state may share a message walk.
    bool plainElements = false;
    // A settled channel keeps what its test per connection reads of its shadow
    // in its first line (ActorChannel::settledConnection): at most these many
    // perConnection elements, each a bool or a byte, and object elements.
    static constexpr size_t kSummaryConnectionElements = 4;
    static constexpr size_t kSummaryObjectElements = 32;
    bool settledSummary = false;
};

// An actor's replicated values as the pass last saw them, laid out as a
// shadow, and a serial that moves on whenever they change: a channel that
// was left holding every value at some serial has nothing to send while the
// actor stays at it.
struct ValueSnapshot {
    ValueSnapshot() = default;
    ValueSnapshot(const ValueSnapshot&) = delete;
    ValueSnapshot& operator=(const ValueSnapshot&) = delete;
    ~ValueSnapshot();

    uint64_t serial = 0;
    // The pass in which the actor's values were last found at `serial`; a
    // pass compares them once, however many players it serves.
    uint64_t checkedInPass = 0;
    uint8_t* values = nullptr;
    std::shared_ptr<const ShadowLayout> layout;
};

// What every pass reads of a channel comes first, in as few cache lines as
// may be: a pass looks at each channel of each player.
struct ActorChannel final {
    ActorChannel() = default;
    ActorChannel(const ActorChannel&) = delete;
    ActorChannel& operator=(const ActorChannel&) = delete;
    // Destroys and frees the shadow.
    ~ActorChannel();
    // Channels come from blocks of their own, side by side: a pass reads the
    // first line of every channel of every player, and the heap would put
    // each between the shadows and lists opened with it. (Final, so that
    // every channel fits a block's place.)
    static void* operator new(size_t size);
    static void operator delete(void* memory);

    UObject* actor = nullptr;
    UClass* actorClass = nullptr;
    // What the peer is believed to hold of the replicated elements, laid out
    // as shadowLayout says.
    uint8_t* shadow = nullptr;
    // The actor's value serial when its last message found nothing to send
    // and passed nothing over; 0 otherwise.
    uint64_t settledSerial = 0;
    double lastRelevantTime = 0.0;
    double lastUpdateTime = 0.0;
    uint32_t netId = 0;
    bool initial = true;
    // False while no entry of `dirty` is set, so that a walk need not read it.
    bool mayBeDirty = false;
    // While settled, what the shadow holds of the elements that the settled
    // test compares per connection, so that the test need not read the shadow
    // (ClassNetInfo::settledSummary): each perConnection element as a byte
    // (bools as 0 or 1), and a bit per object element that is not none.
    uint8_t settledConnection[ClassNetInfo::kSummaryConnectionElements] = {};
    uint32_t settledReferences = 0;
    std::shared_ptr<const ShadowLayout> shadowLayout;
    // Both in the shadow's place, after the shadow (makeForChannel): one
    // allocation per channel, as a new player opens hundreds in its first pass.
    // Per layout entry: the packet that carried its latest unreliable value, or -1.
    std::span<int32_t> lastPacket;
    // Per layout entry: 1 when it must be sent again because its packet was lost.
    std::span<uint8_t> dirty;
};

} // namespace vc::net
