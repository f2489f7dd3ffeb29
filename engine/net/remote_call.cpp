// Remote function calls: the VM's hook that decides, before each call,
// whether a replicated function runs here, is swallowed or goes to the peer,
// and the handler that checks and runs calls that arrive.

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/actor_role.h"

#include <algorithm>

namespace vc::net {

namespace {

// The condition of a function's first declaration, as a layout condition.
ClassNetInfo::Condition functionCondition(UFunction* first) {
    return ClassNetInfo::Condition{dynamic_cast<UClass*>(first->outer), first->replicationOffset, false, nullptr};
}

// The position of the name in the layout's sorted function list, or the list's size.
size_t functionIndex(const ClassNetInfo& info, Name name) {
    return size_t(std::find(info.functions.begin(), info.functions.end(), name) - info.functions.begin());
}

} // namespace

bool remoteCallHook(UObject* object, UFunction* function, void* parameters) {
    return activeDriver && activeDriver->processRemoteCall(object, function, parameters);
}

bool NetDriver::processRemoteCall(UObject* object, UFunction* function, void* parameters) {
    const UClass* actorClass = actorClasses().actor;
    if (!world_ || !object || !function || !actorClass || !object->isA(actorClass)) return false;
    if (function->functionFlags & FunctionFlags::Static) return false;
    if (readBoolField(object, offsets::Actor::bDeleteMe)) return false;

    const uint32_t flags = function->functionFlags;
    const bool replicated = flags & FunctionFlags::Replicated;
    const uint8_t role = readField<uint8_t>(object, offsets::Actor::Role);
    bool unsent = false;
    Connection* target = nullptr;
    if (role >= ActorRole::AutonomousProxy) {
        if (!replicated) return false;
        if (role == ActorRole::Authority) {
            if (!isServer) return false;
            UObject* owner = topOwner(object);
            target = owner ? connectionOfPawn(owner) : nullptr;
            if (!target) return false;
        }
    } else if (!(flags & FunctionFlags::Simulated)) {
        // A proxy does not run what is not simulated.
        if (!replicated) return true;
        unsent = true;
    } else if (!replicated) {
        return false;
    }

    UFunction* first = firstDeclaration(function);
    if (!evalReplicationCondition(object, functionCondition(first))) return unsent;
    // The condition's code may have destroyed the actor, whose channels are
    // closed then: none is opened for it again, and the call goes nowhere.
    if (object->pendingKill) return true;

    ActorChannel* channel = nullptr;
    if (isServer) {
        // Only authority actors are matched to their owner's connection; a
        // proxy's call has nowhere to go.
        if (!target) return unsent;
        auto found = target->actorChannels.find(object);
        if (found == target->actorChannels.end()) {
            // The client must have the actor before the call.
            replicateActor(*target, openActorChannel(*target, object));
            found = target->actorChannels.find(object);
        }
        if (found == target->actorChannels.end()) return true;
        channel = found->second.get();
    } else {
        if (connections.empty()) return true;
        target = connections.begin()->second.get();
        auto found = target->actorChannels.find(object);
        if (found == target->actorChannels.end()) return true;
        channel = found->second.get();
    }

    const ClassNetInfo& info = classNetInfo(object->objectClass);
    const size_t index = functionIndex(info, function->name);
    if (index >= info.functions.size()) return true;

    Bytes message{uint8_t(MessageKind::RemoteCall)};
    writePacked(message, channel->netId);
    writePacked(message, uint32_t(index));
    auto* block = static_cast<uint8_t*>(parameters);
    for (UProperty* parameter : function->parameters) {
        const int64_t step = parameter->elementSize();
        for (int32_t j = 0; j < parameter->arrayDim; ++j)
            writeProperty(message, *target, parameter, block + parameter->offset + j * step);
    }
    if (first->functionFlags & FunctionFlags::Reliable) {
        target->sendReliable(message);
    } else if (target->channel.hasCredit()) {
        uint16_t sequence = 0;
        target->channel.sendUnreliable(message, sequence);
    }
    return true;
}

void NetDriver::receiveCall(Connection& connection, MessageReader& reader) {
    const uint32_t netId = reader.readPacked();
    const uint32_t index = reader.readPacked();
    if (reader.failed) return;
    auto known = actorOfNetId.find(netId);
    if (known == actorOfNetId.end()) {
        if (!connection.ignoredNetIds.count(netId)) unresolvedReference = true;
        return;
    }
    UObject* actor = known->second;
    if (!actor || actor->pendingKill) return;
    const ClassNetInfo& info = classNetInfo(actor->objectClass);
    if (index >= info.functions.size()) return;
    UFunction* function = findFunction(actor, info.functions[index], false);
    if (!function) return;

    if (isServer) {
        // Clients run server functions of their own actors only.
        if (!connection.pawn || topOwner(actor) != connection.pawn || !connection.actorChannels.count(actor)) return;
        swapRoles(actor);
        const bool holds = evalReplicationCondition(actor, functionCondition(firstDeclaration(function)));
        swapRoles(actor);
        if (!holds) return;
    }

    ScriptCall call = ScriptCall::forFunction(actor, function);
    if (!call.valid()) return;
    for (size_t i = 0; i < function->parameters.size(); ++i) {
        UProperty* parameter = function->parameters[i];
        uint8_t* slot = call.paramAddress(i);
        if (!slot) return;
        const int64_t step = parameter->elementSize();
        for (int32_t j = 0; j < parameter->arrayDim; ++j)
            readProperty(reader, connection, parameter, slot + j * step);
    }
    if (!reader.failed) call.invoke();
}

} // namespace vc::net
