#pragma once

// What replication keeps per class and per actor on a connection: a class's
// replication layout (its replicated property elements with their wire
// numbers and conditions, and its replicated function names) and the channel
// that holds the shadow copy of what a peer is believed to have.

#include "engine/core/name.h"

#include <cstdint>
#include <vector>

namespace vc {
class UClass;
class UObject;
class UProperty;
} // namespace vc

namespace vc::net {

struct ClassNetInfo {
    struct Property {
        UProperty* property = nullptr;
        // Byte offset of this element in an actor's value block.
        uint64_t offset = 0;
        // Index into `conditions`.
        uint64_t condition = 0;
        // The number on the wire is wireIndex + 1.
        int32_t wireIndex = 0;
        // When not 0, the element equals another exactly when these many
        // bytes do (numbers, names, structs of only those, without gaps).
        uint32_t plainSize = 0;
    };
    struct Condition {
        // The class whose bytecode holds the condition expression.
        UClass* declaringClass = nullptr;
        uint16_t codeOffset = 0;
        // Decided by the actor's animation state instead of by code.
        bool animationRule = false;
    };

    std::vector<Property> properties;
    std::vector<Condition> conditions;
    // Replicated functions of the class and its superclasses, each once, by text.
    std::vector<Name> functions;
};

struct ActorChannel {
    ActorChannel() = default;
    ActorChannel(const ActorChannel&) = delete;
    ActorChannel& operator=(const ActorChannel&) = delete;
    // Destroys and frees the shadow.
    ~ActorChannel();

    UObject* actor = nullptr;
    UClass* actorClass = nullptr;
    uint32_t netId = 0;
    // A value block of actorClass's layout: what the peer is believed to hold.
    uint8_t* shadow = nullptr;
    bool initial = true;
    double lastRelevantTime = 0.0;
    double lastUpdateTime = 0.0;
    // Per layout entry: the packet that carried its latest unreliable value, or -1.
    std::vector<int32_t> lastPacket;
    // Per layout entry: 1 when it must be sent again because its packet was lost.
    std::vector<uint8_t> dirty;
};

} // namespace vc::net
