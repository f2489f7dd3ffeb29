// Object references and property values as they travel in messages: an actor
// made at run time goes by its net id, any other object by an index into the
// connection's table of announced names, and each property type by its own
// compact encoding. Everything read here comes from a peer nobody vouches for.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/actor_classes.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

namespace vc::net {

namespace {

constexpr uint8_t kRefNone = 0;
constexpr uint8_t kRefName = 1;
constexpr uint8_t kRefNetId = 2;
// The most names a receiver keeps per connection.
constexpr size_t kMaxReceivedNames = 65536;
constexpr float kComponentLimit = 1048576.0f;

bool isActor(const UObject* object) {
    const UClass* actor = actorClasses().actor;
    return actor && object->isA(actor);
}

// An actor made at run time: named on the wire by its net id.
bool isRunTimeActor(const UObject* object) {
    return isActor(object) && !readBoolField(object, offsets::Actor::bStatic) &&
           !readBoolField(object, offsets::Actor::bNoDelete);
}

template <typename T> T load(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
template <typename T> void store(void* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// A Vector or Plane component as whole units clamped to +-1048576; NaN is 0.
int32_t wireComponent(float x) {
    if (x > kComponentLimit) return int32_t(kComponentLimit);
    if (!(x > -kComponentLimit)) return x < 0.0f ? -int32_t(kComponentLimit) : 0;
    // Halves away from zero, as lround, without its call: within the limit
    // the truncated value and the remainder are exact.
    int32_t whole = int32_t(x);
    const float rest = x - float(whole);
    if (rest >= 0.5f) ++whole;
    else if (rest <= -0.5f) --whole;
    return whole;
}

enum class StructCode { Members, Vector, Rotator, Plane };

// The struct's own encoding, when it has the plain layout that encoding
// assumes; a struct that only borrows the name goes member by member.
StructCode structCode(const UStruct& type) {
    static const Name vector("Vector"), rotator("Rotator"), plane("Plane");
    if (!type.nonTrivialProperties.empty()) return StructCode::Members;
    if (type.name == vector && type.size >= 12) return StructCode::Vector;
    if (type.name == rotator && type.size >= 12) return StructCode::Rotator;
    if (type.name == plane && type.size >= 16) return StructCode::Plane;
    return StructCode::Members;
}

// A packed signed value, or 0 when the message ended inside it (the reader
// then gives the part it gathered).
int32_t readPackedIntOrZero(MessageReader& reader) {
    const int32_t value = reader.readPackedInt();
    return reader.failed ? 0 : value;
}

// A peer's path names an object inside a package, never a bare name (which
// would match any live object, a class's defaults among them), and its
// package part reaches nothing outside the game's own package folders.
bool acceptablePath(std::string_view path) {
    const size_t dot = path.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view package = path.substr(0, dot);
    if (package.empty() || path.find("..") != std::string_view::npos) return false;
    return package.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

} // namespace

bool NetDriver::canReference(const Connection& connection, UObject* object) const {
    if (!object || object->pendingKill || !isRunTimeActor(object)) return true;
    if (!netIdOfActor.count(object)) return false;
    return !isServer || connection.actorChannels.count(object);
}

bool NetDriver::writeObjectRef(Bytes& message, Connection& connection, UObject* object) {
    if (!object || object->pendingKill) {
        message.push_back(kRefNone);
        return true;
    }
    if (isRunTimeActor(object)) {
        auto id = netIdOfActor.find(object);
        if (id == netIdOfActor.end() || (isServer && !connection.actorChannels.count(object))) {
            message.push_back(kRefNone);
            return false;
        }
        message.push_back(kRefNetId);
        writePacked(message, id->second);
        return true;
    }
    auto* cls = dynamic_cast<UClass*>(object);
    if (!cls && !object->outer) {
        message.push_back(kRefNone);
        return true;
    }
    auto [entry, added] = connection.sentNames.try_emplace(object, uint32_t(connection.sentNames.size() + 1));
    if (added) {
        Bytes name{uint8_t(MessageKind::ObjectName)};
        writePacked(name, entry->second);
        name.push_back(cls ? 1 : 0);
        writeString(name, object->pathName());
        connection.sendReliable(name);
    }
    message.push_back(kRefName);
    writePacked(message, entry->second);
    return true;
}

UObject* NetDriver::readObjectRef(MessageReader& reader, Connection& connection) {
    const uint8_t tag = reader.readByte();
    if (reader.failed) return nullptr;
    if (tag == kRefName) {
        const uint32_t index = reader.readPacked();
        if (reader.failed || index == 0 || index > connection.receivedNames.size()) {
            unresolvedReference = true;
            return nullptr;
        }
        UObject* named = connection.receivedNames[index - 1];
        // A destroyed actor the name found waits for its erasure, dead.
        return named && !named->pendingKill ? named : nullptr;
    }
    if (tag == kRefNetId) {
        const uint32_t id = reader.readPacked();
        if (reader.failed) return nullptr;
        auto found = actorOfNetId.find(id);
        if (found == actorOfNetId.end()) {
            if (!connection.ignoredNetIds.count(id)) unresolvedReference = true;
            return nullptr;
        }
        return found->second && !found->second->pendingKill ? found->second : nullptr;
    }
    return nullptr;
}

void NetDriver::receiveObjectName(Connection& connection, MessageReader& reader) {
    const uint32_t index = reader.readPacked();
    const bool isClass = reader.readByte() != 0;
    const std::string path = reader.readString();
    if (reader.failed) return;
    if (index != connection.receivedNames.size() + 1 || index > kMaxReceivedNames) return;
    const uint32_t handle = connection.handle;

    UObject* resolved = nullptr;
    if (acceptablePath(path)) {
        try {
            const std::string_view packageText = std::string_view(path).substr(0, path.find('.'));
            const Name package = findName(packageText);
            if (isServer) {
                // A server never opens a package for a client: only what is open already.
                if (!package.isNone() && objects::findLinker(package))
                    resolved = isClass ? objects::findClass(path) : objects::findObject(path, nullptr);
            } else if ((!package.isNone() && objects::findLinker(package)) ||
                       objects::registry().packagePaths.contains(toLower(packageText))) {
                // Only a package this client has can be opened, so a server's
                // made-up names never enter the name table.
                resolved = isClass ? objects::findClass(path) : objects::loadObject(path, nullptr);
                objects::flushLoadQueue();
            }
        } catch (const std::exception&) {
            resolved = nullptr;
        }
    }
    // A class's defaults are never a peer's to name: adopting or writing them
    // would change every object of the class made from then on.
    if (resolved && resolved->objectClass && resolved->objectClass->defaultObject.get() == resolved)
        resolved = nullptr;
    // Loading may run script code; the connection is found again by its handle.
    Connection* current = connectionOf(handle);
    if (!current || current != &connection || index != current->receivedNames.size() + 1) return;
    current->receivedNames.push_back(resolved);
}

bool NetDriver::writeProperty(Bytes& message, Connection& connection, UProperty* property, const void* value) {
    switch (property->propertyType) {
    case PropertyType::ByteProperty:
        message.push_back(load<uint8_t>(value));
        return true;
    case PropertyType::IntProperty:
        writePackedInt(message, load<int32_t>(value));
        return true;
    case PropertyType::BoolProperty:
        message.push_back(load<uint32_t>(value) != 0 ? 1 : 0);
        return true;
    case PropertyType::FloatProperty:
        writeFloat(message, load<float>(value));
        return true;
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        return writeObjectRef(message, connection, load<UObject*>(value));
    case PropertyType::NameProperty:
        writeString(message, Name::fromIndex(load<uint32_t>(value)).toString());
        return true;
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        writeString(message, *static_cast<const std::string*>(value));
        return true;
    case PropertyType::StructProperty:
        break;
    default:
        return true;
    }

    UStruct* type = property->structType;
    if (!type || !type->linked) return true;
    const auto* base = static_cast<const uint8_t*>(value);
    switch (structCode(*type)) {
    case StructCode::Vector:
    case StructCode::Plane: {
        const int count = structCode(*type) == StructCode::Plane ? 4 : 3;
        for (int i = 0; i < count; ++i)
            writePackedInt(message, wireComponent(load<float>(base + 4 * i)));
        return true;
    }
    case StructCode::Rotator: {
        uint8_t high[3], flags = 0;
        for (int i = 0; i < 3; ++i) {
            high[i] = uint8_t((load<int32_t>(base + 4 * i) >> 8) & 0xFF);
            if (high[i]) flags |= uint8_t(1 << i);
        }
        message.push_back(flags);
        for (uint8_t h : high)
            if (h) message.push_back(h);
        return true;
    }
    case StructCode::Members:
        break;
    }
    bool complete = true;
    for (UProperty* member : type->properties) {
        const int64_t step = member->elementSize();
        for (int32_t j = 0; j < member->arrayDim; ++j)
            if (!writeProperty(message, connection, member, base + member->offset + j * step)) complete = false;
    }
    return complete;
}

void NetDriver::readProperty(MessageReader& reader, Connection& connection, UProperty* property, void* value) {
    switch (property->propertyType) {
    case PropertyType::ByteProperty:
        store(value, reader.readByte());
        return;
    case PropertyType::IntProperty:
        store(value, readPackedIntOrZero(reader));
        return;
    case PropertyType::BoolProperty:
        store(value, uint32_t(reader.readByte() != 0 ? 1 : 0));
        return;
    case PropertyType::FloatProperty: {
        float f = reader.readFloat();
        // A client sends no NaN or infinity into a server's world.
        if (isServer && !std::isfinite(f)) f = 0.0f;
        store(value, f);
        return;
    }
    case PropertyType::ObjectProperty: {
        UObject* object = readObjectRef(reader, connection);
        if (object && property->propertyClass && !object->isA(property->propertyClass)) object = nullptr;
        store(value, object);
        return;
    }
    case PropertyType::ClassProperty: {
        auto* cls = dynamic_cast<UClass*>(readObjectRef(reader, connection));
        if (cls && property->metaClass && !cls->isChildOf(property->metaClass)) cls = nullptr;
        store(value, static_cast<UObject*>(cls));
        return;
    }
    case PropertyType::NameProperty: {
        const std::string text = reader.readString();
        // A server adds no names on a client's behalf; a client adds few.
        Name name = reader.failed ? Name() : findName(text);
        if (name.isNone() && !reader.failed && !isServer && text.size() <= kMaxAddedNameLength) {
            uint32_t& added = namesAddedFor(peerHost(connection));
            if (added < kMaxAddedNames) {
                name = Name::intern(text);
                if (!name.isNone()) ++added;
            }
        }
        store(value, name.index());
        return;
    }
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        *static_cast<std::string*>(value) = reader.readString();
        return;
    case PropertyType::StructProperty:
        break;
    default:
        return;
    }

    UStruct* type = property->structType;
    if (!type || !type->linked) return;
    auto* base = static_cast<uint8_t*>(value);
    switch (structCode(*type)) {
    case StructCode::Vector:
    case StructCode::Plane: {
        const int count = structCode(*type) == StructCode::Plane ? 4 : 3;
        for (int i = 0; i < count; ++i)
            store(base + 4 * i, float(readPackedIntOrZero(reader)));
        return;
    }
    case StructCode::Rotator: {
        const uint8_t flags = reader.readByte();
        for (int i = 0; i < 3; ++i)
            store(base + 4 * i, int32_t(flags & (1 << i) ? reader.readByte() : 0) << 8);
        return;
    }
    case StructCode::Members:
        break;
    }
    for (UProperty* member : type->properties) {
        const int64_t step = member->elementSize();
        for (int32_t j = 0; j < member->arrayDim; ++j)
            readProperty(reader, connection, member, base + member->offset + j * step);
    }
}

} // namespace vc::net
