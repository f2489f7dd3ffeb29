// Replication layouts of classes, the evaluation of their conditions, actor
// channels with their shadows and net ids, and what the driver does when the
// world destroys an actor.

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_role.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <unordered_set>

namespace vc::net {

namespace {

constexpr int kMaxOwnerSteps = 64;
constexpr uint8_t kDrawMesh = 2;

// Properties whose condition is the animation state of the actor rather than
// code: what the client animates itself is not sent again.
bool isAnimationProperty(Name name) {
    static const Name names[] = {Name("SimAnim"), Name("AnimMinRate"), Name("SimBlendAnim"),
                                 Name("BlendAnimMinRate")};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The bytes that decide whether two elements of the property are identical,
// or 0 when a byte comparison would not answer as UProperty::identical does
// (bools, texts, lists, a struct with gaps or such members).
uint32_t plainSize(const UProperty& property, int depth = 0) {
    const int64_t size = property.elementSize();
    if (size <= 0 || size > 4096 || depth > 8) return 0;
    switch (property.propertyType) {
    case PropertyType::ByteProperty:
    case PropertyType::IntProperty:
    case PropertyType::FloatProperty:
    case PropertyType::NameProperty:
        return uint32_t(size);
    case PropertyType::StructProperty: {
        if (!property.structType) return 0;
        // The members must tile the struct in order, each plain itself.
        int64_t covered = 0;
        for (const UProperty* member : property.structType->properties) {
            if (member->arrayDim <= 0 || member->offset != covered) return 0;
            const uint32_t memberSize = plainSize(*member, depth + 1);
            if (memberSize == 0 || int64_t(memberSize) != member->elementSize()) return 0;
            covered += int64_t(memberSize) * member->arrayDim;
        }
        return covered == size ? uint32_t(size) : 0;
    }
    default:
        return 0;
    }
}

UFunction* superFunction(UFunction* function) {
    return function->superField ? function->superField->asFunction() : nullptr;
}

void addReplicatedFunctions(UClass* cls, ClassNetInfo& info) {
    std::unordered_set<Name> listed;
    walkChain(
        cls, [](UClass* c) { return dynamic_cast<UClass*>(c->superField); },
        [&](UClass* c) {
            objects::ensureLoaded(c);
            forEachDeclaredField(*c, [&](UField* field) {
                objects::ensureLoaded(field);
                UFunction* function = field->asFunction();
                if (!function) return;
                if ((firstDeclaration(function)->functionFlags & FunctionFlags::Replicated) &&
                    listed.insert(function->name).second)
                    info.functions.push_back(function->name);
            });
            return false;
        });
    std::sort(info.functions.begin(), info.functions.end(),
              [](Name a, Name b) { return a.toString() < b.toString(); });
}

void buildLayout(UClass* cls, ClassNetInfo& info) {
    objects::ensureLoaded(cls);
    if (!cls->linked) cls->link();
    if (!cls->linked) return;
    UClass* actorClass = actorClasses().actor;
    for (UProperty* property : cls->properties) {
        if (!(property->propertyFlags & PropertyFlags::Replicated)) continue;
        auto* declaring = dynamic_cast<UClass*>(property->outer);
        if (!declaring) continue;
        const bool animation = declaring == actorClass && isAnimationProperty(property->name);
        auto same = [&](const ClassNetInfo::Condition& c) {
            return c.declaringClass == declaring && c.codeOffset == property->replicationOffset &&
                   c.animationRule == animation;
        };
        auto found = std::find_if(info.conditions.begin(), info.conditions.end(), same);
        if (found == info.conditions.end()) {
            objects::ensureLoaded(declaring);
            info.conditions.push_back({declaring, property->replicationOffset, animation});
            found = info.conditions.end() - 1;
        }
        const uint64_t condition = uint64_t(found - info.conditions.begin());
        const int64_t step = property->elementSize();
        const uint32_t plain = plainSize(*property);
        for (int32_t j = 0; j < property->arrayDim; ++j)
            info.properties.push_back({property, uint64_t(property->offset + j * step), condition,
                                       int32_t(info.properties.size()), plain});
    }
    // Each side keeps its own role in Role: the sender's Role lands in the
    // receiver's RemoteRole and the other way round.
    ClassNetInfo::Property* role = nullptr;
    ClassNetInfo::Property* remoteRole = nullptr;
    for (ClassNetInfo::Property& entry : info.properties) {
        if (!actorClass || entry.property->outer != actorClass) continue;
        if (!role && entry.property->name == Name("Role")) role = &entry;
        if (!remoteRole && entry.property->name == Name("RemoteRole")) remoteRole = &entry;
    }
    if (role && remoteRole) std::swap(role->wireIndex, remoteRole->wireIndex);
    addReplicatedFunctions(cls, info);
}

} // namespace

UFunction* firstDeclaration(UFunction* function) {
    UFunction* first = function;
    walkChain(function, superFunction, [&](UFunction* step) {
        objects::ensureLoaded(step);
        first = step;
        return false;
    });
    return first;
}

ActorChannel::~ActorChannel() {
    if (!shadow) return;
    if (actorClass) actorClass->destroyValues(shadow);
    freeValueBlock(shadow);
}

UObject* topOwner(UObject* actor) {
    UObject* top = actor;
    for (int i = 0; i < kMaxOwnerSteps && top; ++i) {
        UObject* owner = readField<UObject*>(top, offsets::Actor::Owner);
        if (!owner) break;
        top = owner;
    }
    return top;
}

const ClassNetInfo& NetDriver::classNetInfo(UClass* cls) {
    auto found = classInfos.find(cls);
    if (found != classInfos.end()) return *found->second;
    auto info = std::make_unique<ClassNetInfo>();
    if (cls) {
        try {
            buildLayout(cls, *info);
        } catch (const std::exception&) {
            // A damaged package (a field chain that loops): what was gathered
            // stands, and the class is not looked at again this world.
        }
    }
    return *classInfos.emplace(cls, std::move(info)).first->second;
}

bool NetDriver::evalReplicationCondition(UObject* actor, const ClassNetInfo::Condition& condition) {
    if (!actor) return false;
    if (condition.animationRule) {
        return readField<uint8_t>(actor, offsets::Actor::DrawType) == kDrawMesh &&
               readField<uint8_t>(actor, offsets::Actor::RemoteRole) <= ActorRole::SimulatedProxy &&
               readField<uint8_t>(actor, offsets::Actor::Role) == ActorRole::Authority &&
               !(readBoolField(actor, offsets::Actor::bNetOwner) && readBoolField(actor, offsets::Actor::bClientAnim));
    }
    UClass* cls = condition.declaringClass;
    // The condition reads the declaring class's members: another actor has none of them.
    if (!cls || condition.codeOffset >= cls->script.size() || !actor->isA(cls)) return false;
    Frame frame;
    frame.object = actor;
    frame.node = cls;
    frame.code = cls->script.data() + condition.codeOffset;
    // Room for any plain value, however the condition was compiled.
    alignas(16) uint8_t result[64] = {};
    try {
        frame.step(actor, result);
    } catch (const std::exception&) {
        return false;
    }
    uint32_t value = 0;
    std::memcpy(&value, result, sizeof value);
    return value != 0;
}

ActorChannel& NetDriver::openActorChannel(Connection& connection, UObject* actor) {
    std::unique_ptr<ActorChannel>& slot = connection.actorChannels[actor];
    if (slot) return *slot;
    slot = std::make_unique<ActorChannel>();
    ActorChannel& channel = *slot;
    channel.actor = actor;
    UClass* cls = actor ? actor->objectClass : nullptr;
    channel.actorClass = cls;
    const ClassNetInfo& info = classNetInfo(cls);
    if (cls && cls->linked) {
        channel.shadow = allocateValueBlock(cls->size + 16);
        cls->initializeValues(channel.shadow);
        if (cls->defaultObject && cls->defaultObject->values)
            cls->copyValues(channel.shadow, cls->defaultObject->values);
        // A configured value goes out at least once, even when it equals the default.
        for (UProperty* property : cls->properties) {
            if (!(property->propertyFlags & PropertyFlags::Config)) continue;
            const int64_t step = property->elementSize();
            for (int32_t j = 0; j < property->arrayDim; ++j)
                property->resetValue(channel.shadow + property->offset + j * step);
        }
    }
    auto id = netIdOfActor.find(actor);
    if (id == netIdOfActor.end()) {
        // Ids are unsigned on the wire: the counter goes on through its sign
        // bit, and once every id was handed out it starts again, past 0 and
        // past the ids still in use.
        uint32_t fresh = uint32_t(nextNetId);
        while (fresh == 0 || actorOfNetId.count(fresh))
            ++fresh;
        nextNetId = int32_t(fresh + 1);
        id = netIdOfActor.emplace(actor, fresh).first;
        actorOfNetId[fresh] = actor;
    }
    channel.netId = id->second;
    channel.lastRelevantTime = clock;
    connection.firstConsidered.erase(actor);
    channel.lastPacket.assign(info.properties.size(), -1);
    channel.dirty.assign(info.properties.size(), 0);
    return channel;
}

void NetDriver::closeActorChannel(Connection& connection, UObject* actor, bool sendClose) {
    auto found = connection.actorChannels.find(actor);
    if (found == connection.actorChannels.end()) return;
    if (sendClose) {
        Bytes message{uint8_t(MessageKind::ActorClose)};
        writePacked(message, found->second->netId);
        connection.sendReliable(message);
    }
    connection.actorChannels.erase(found);
}

void NetDriver::actorDestroyed(UObject* actor) {
    for (auto& [handle, connection] : connections) {
        closeActorChannel(*connection, actor, isServer);
        connection->tornOffActors.erase(actor);
        connection->firstConsidered.erase(actor);
        if (connection->pawn == actor) connection->pawn = nullptr;
    }
    auto id = netIdOfActor.find(actor);
    if (id == netIdOfActor.end()) return;
    actorOfNetId.erase(id->second);
    netIdOfActor.erase(id);
}

bool NetDriver::isOwnedByConnection(const Connection& connection, UObject* actor) const {
    UObject* owner = isServer ? connection.pawn : (world_ ? world_->localPlayer : nullptr);
    return owner && topOwner(actor) == owner;
}

} // namespace vc::net
