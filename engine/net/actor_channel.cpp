// Replication layouts of classes, the evaluation of their conditions, actor
// channels with their shadows and net ids, and what the driver does when the
// world destroys an actor.

#include "engine/core/bytecode_verifier.h"
#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/place_pool.h"
#include "engine/core/property.h"
#include "engine/core/struct.h"
#include "engine/net/net_driver.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_warnings.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_role.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <unordered_set>

namespace vc::net {

namespace {

// Bounds the walk in topOwner, so a chain of owners that loops still ends. After 64 steps the
// object reached stands as the top, even if it has an owner of its own.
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
    // A result of 0 is no error: it makes the caller compare by type instead of by bytes. The
    // depth limit ends the recursion for structs nested too deep or inside themselves.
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
            // A member that does not begin where the last one ended leaves a gap. With a byte at 0
            // and an int at 4, covered is 1 when the int is reached, and 4 is not 1, so the struct
            // is not plain.
            if (member->arrayDim <= 0 || member->offset != covered) return 0;
            const uint32_t memberSize = plainSize(*member, depth + 1);
            if (memberSize == 0 || int64_t(memberSize) != member->elementSize()) return 0;
            covered += int64_t(memberSize) * member->arrayDim;
        }
        // Padding at the end counts as a gap too: an int and a byte cover 5 bytes of a struct of
        // 8, which gives 0. Padding could differ between two equal values, so comparing it would
        // report false changes.
        return covered == size ? uint32_t(size) : 0;
    }
    default:
        return 0;
    }
}

// The step that firstDeclaration hands to walkChain. Null ends the walk, at a function without a
// super field or with one that is not a function.
UFunction* superFunction(UFunction* function) {
    return function->superField ? function->superField->asFunction() : nullptr;
}

// Walks from the class up through its superclasses and gathers names, not function pointers, so an
// override and the function it overrides make one entry.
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
                // The flag is read from the first declaration, so an override that lacks it is
                // still listed. The set is asked last, so a name enters it only when the function
                // is replicated.
                if ((firstDeclaration(function)->functionFlags & FunctionFlags::Replicated) &&
                    listed.insert(function->name).second)
                    info.functions.push_back(function->name);
            });
            return false;
        });
    // Sorting by text makes the order independent of where in the class chain a function was
    // declared or met.
    std::sort(info.functions.begin(), info.functions.end(),
              [](Name a, Name b) { return a.toString() < b.toString(); });
}

// The pieces of a shadow that stand for `length` bytes at `at` in an actor's values.
std::vector<ShadowLayout::Piece> piecesOf(const ClassNetInfo& info, uint64_t at, uint64_t length) {
    // Intersects the byte range with each replicated element, so shadowOffset must be set already.
    // A 12-byte element at the start of the range with shadow offset 8 gives the piece {8, 0, 12};
    // bytes that no element covers get no piece.
    std::vector<ShadowLayout::Piece> pieces;
    for (const ClassNetInfo::Property& entry : info.properties) {
        const uint64_t size = uint64_t(std::max<int64_t>(entry.property->elementSize(), 0));
        const uint64_t begin = std::max(entry.offset, at), end = std::min(entry.offset + size, at + length);
        if (begin < end)
            pieces.push_back({uint32_t(entry.shadowOffset + (begin - entry.offset)), uint32_t(begin - at),
                              uint32_t(end - begin)});
    }
    return pieces;
}

// Whether copying the value is copying its bytes, as the value's own copy
// does for whatever owns no memory (a fixed array goes element by element).
bool copiedAsBytes(const UProperty& property) {
    return !property.needsDestruction() && property.propertyType != PropertyType::FixedArrayProperty;
}

// Appends bytes to the last piece when they follow it in both places.
bool addPiece(std::vector<ShadowLayout::Piece>& pieces, uint64_t shadowOffset, uint64_t valueOffset,
              uint64_t length) {
    constexpr uint64_t kMost = UINT32_MAX;
    // False means that the offsets or the length do not fit the 32-bit fields of a piece;
    // buildShadowLayout then lists the element in `copied`. A length of 0 succeeds without adding
    // a piece.
    if (shadowOffset > kMost || valueOffset > kMost || length > kMost) return false;
    if (length == 0) return true;
    if (!pieces.empty()) {
        ShadowLayout::Piece& last = pieces.back();
        // The bytes must follow on in the shadow and in the values alike. After {0, 40, 4}, four
        // bytes at shadow 4 and value 44 make it {0, 40, 8}, while value 48 starts a new piece.
        // The sums are 64-bit, so they can't wrap.
        if (last.shadowOffset + uint64_t(last.length) == shadowOffset &&
            last.valueOffset + uint64_t(last.length) == valueOffset && last.length + length <= kMost) {
            last.length += uint32_t(length);
            return true;
        }
    }
    pieces.push_back({uint32_t(shadowOffset), uint32_t(valueOffset), uint32_t(length)});
    return true;
}

// Gives the elements their places in the shadow and derives the copy lists and compare runs from
// them. It needs the flags that buildLayout sets on the entries, since they decide order and
// compare length.
void buildShadowLayout(ClassNetInfo& info) {
    ShadowLayout& layout = *info.shadow;
    uint64_t size = 0;
    // The elements compared for every player on every pass (those set per
    // connection, and references) come first, in the shadow's first bytes.
    for (const bool first : {true, false}) {
        for (ClassNetInfo::Property& entry : info.properties) {
            if ((entry.perConnection || entry.objectValue) != first) continue;
            const uint64_t align = uint64_t(std::clamp<int64_t>(entry.property->alignment(), 1, 16));
            // Rounds up to the alignment: size 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8. The
            // clamp above keeps the divisor at 1 or more.
            size = (size + align - 1) / align * align;
            entry.shadowOffset = size;
            size += uint64_t(std::max<int64_t>(entry.property->elementSize(), 0));
            const ShadowLayout::Element element{entry.property, entry.offset, entry.shadowOffset};
            if (entry.property->needsDestruction()) layout.owning.push_back(element);
            // This test must follow the one for `owning`: a configured element that owns memory
            // still has to be initialized and destroyed, though it takes no default.
            if (entry.property->propertyFlags & PropertyFlags::Config) continue;
            // addPiece runs only for values that may be copied as bytes; what it refuses, or what
            // needs the property's own copy, goes to `copied`. So an element lands in exactly one
            // of the two lists.
            if (!copiedAsBytes(*entry.property) ||
                !addPiece(layout.copiedBytes, entry.shadowOffset, entry.offset,
                          uint64_t(entry.property->elementSize())))
                layout.copied.push_back(element);
        }
    }
    layout.size = size;
    layout.entries = info.properties.size();
    // An element's bytes, adjacent ones in one run.
    auto addRun = [](std::vector<ClassNetInfo::Run>& runs, const ClassNetInfo::Property& entry) {
        // False for an element without a byte length, which sends it to snapshotOthers in the loop
        // below.
        const uint64_t length = entry.plainLength();
        if (length == 0) return false;
        if (!runs.empty() && runs.back().valueOffset + runs.back().length == entry.offset &&
            runs.back().shadowOffset + runs.back().length == entry.shadowOffset)
            runs.back().length += length;
        else
            runs.push_back({entry.offset, entry.shadowOffset, length});
        return true;
    };
    info.plainElements = layout.owning.empty();
    for (size_t i = 0; i < info.properties.size(); ++i) {
        const ClassNetInfo::Property& entry = info.properties[i];
        if (entry.plainLength() == 0) info.plainElements = false;
        // The test of perConnection comes first, so such elements enter neither the runs nor the
        // others: their values differ by player and would make the snapshot look changed.
        if (!entry.perConnection && !addRun(info.snapshotRuns, entry)) info.snapshotOthers.push_back(uint32_t(i));
    }
    // Empty when the class does not replicate these members. Both calls read the shadow offsets
    // assigned above and so can't move ahead of that loop.
    layout.location = piecesOf(info, offsets::Actor::Location, sizeof(Vector));
    layout.rotation = piecesOf(info, offsets::Actor::Rotation, sizeof(Rotator));
}

// Lists the replicated elements and their conditions. A class that does not link leaves the info
// without entries, which buildShadowLayout turns into an empty shadow.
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
        // Properties with the same class, code offset and rule share one Condition and thereby one
        // memo, so the answer found for one serves the others.
        auto same = [&](const ClassNetInfo::Condition& c) {
            return c.declaringClass == declaring && c.codeOffset == property->replicationOffset &&
                   c.animationRule == animation;
        };
        auto found = std::find_if(info.conditions.begin(), info.conditions.end(), same);
        if (found == info.conditions.end()) {
            objects::ensureLoaded(declaring);
            info.conditions.push_back(
                {declaring, property->replicationOffset, animation, std::make_shared<ConditionMemo>()});
            // push_back may move the vector's storage, so the iterator is taken anew before the
            // index is computed from it.
            found = info.conditions.end() - 1;
        }
        const uint64_t condition = uint64_t(found - info.conditions.begin());
        const int64_t step = property->elementSize();
        const uint32_t plain = plainSize(*property);
        // A static array gets one entry per element, with consecutive wire numbers. An int array
        // of 3 at offset 100 gives the offsets 100, 104 and 108.
        for (int32_t j = 0; j < property->arrayDim; ++j)
            info.properties.push_back({property, uint64_t(property->offset + j * step), 0, condition,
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
    // Only the wire numbers change places; the entries stay where they are. From here on wireIndex
    // need not equal the position in `properties`, so one must not stand in for the other.
    if (role && remoteRole) std::swap(role->wireIndex, remoteRole->wireIndex);
    static const Name setPerConnection[] = {Name("bNetOwner"), Name("bNetInitial"), Name("RemoteRole"),
                                            Name("bSimulatedPawn")};
    for (size_t i = 0; i < info.properties.size(); ++i) {
        ClassNetInfo::Property& entry = info.properties[i];
        const PropertyType type = entry.property->propertyType;
        entry.objectValue = type == PropertyType::ObjectProperty || type == PropertyType::ClassProperty;
        entry.boolValue = type == PropertyType::BoolProperty;
        if (entry.objectValue) info.objectElements.push_back(uint32_t(i));
        // The declaring class must be the actor class itself: a property of the same name in a
        // subclass is compared like other values.
        entry.perConnection = actorClass && entry.property->outer == actorClass &&
                              std::find(std::begin(setPerConnection), std::end(setPerConnection),
                                        entry.property->name) != std::end(setPerConnection);
        if (entry.perConnection) info.connectionElements.push_back(uint32_t(i));
    }
    // The limits match the channel's room: 4 bytes in settledConnection and 32 bits in
    // settledReferences. An element wider than a byte that is no bool would not fit its slot, so
    // it rules the summary out for the class.
    info.settledSummary =
        info.connectionElements.size() <= ClassNetInfo::kSummaryConnectionElements &&
        info.objectElements.size() <= ClassNetInfo::kSummaryObjectElements &&
        std::all_of(info.connectionElements.begin(), info.connectionElements.end(), [&](uint32_t i) {
            return info.properties[i].boolValue || info.properties[i].plainSize == 1;
        });
    addReplicatedFunctions(cls, info);
}

} // namespace

UFunction* firstDeclaration(UFunction* function) {
    UFunction* first = function;
    // The walk begins at the function itself, so one without a super function is its own first
    // declaration; otherwise the last step taken is the result.
    walkChain(function, superFunction, [&](UFunction* step) {
        objects::ensureLoaded(step);
        first = step;
        return false;
    });
    return first;
}

uint8_t* ShadowLayout::fill(uint8_t* shadow, const uint8_t* classDefaults) const {
    // Values that own memory must be initialized before copyValue writes into them below. Without
    // defaults the elements just keep this reset state.
    for (const Element& element : owning)
        element.property->initializeValue(shadow + element.shadowOffset);
    if (classDefaults) {
        for (const Piece& piece : copiedBytes)
            std::memcpy(shadow + piece.shadowOffset, classDefaults + piece.valueOffset, piece.length);
        for (const Element& element : copied)
            element.property->copyValue(shadow + element.shadowOffset, classDefaults + element.valueOffset);
    }
    return shadow;
}

// Ends the values but keeps the memory, which release and releaseForChannel hand back in their
// different ways.
void ShadowLayout::empty(uint8_t* shadow) const {
    for (const Element& element : owning)
        element.property->destroyValue(shadow + element.shadowOffset);
}

uint8_t* ShadowLayout::make(const uint8_t* classDefaults) const {
    return fill(allocateValueBlock(int64_t(size)), classDefaults);
}

// Only for shadows from make: those from makeForChannel lie in a pool's place and must go back
// through releaseForChannel.
void ShadowLayout::release(uint8_t* shadow) const {
    if (!shadow) return;
    empty(shadow);
    freeValueBlock(shadow);
}

PlacePool& ShadowLayout::channelPlaces() const {
    // The place holds the shadow, padding to 8 bytes, then 5 bytes per entry. With size 13 and 3
    // entries that is 16 + 15 = 31 bytes. The pool is kept, so size and entries must be final
    // before the first channel opens.
    if (!channelPlaces_)
        channelPlaces_ = &PlacePool::forSize(tailOffset() + entries * (sizeof(int32_t) + sizeof(uint8_t)));
    return *channelPlaces_;
}

std::span<int32_t> ShadowLayout::lastPacketsIn(uint8_t* shadow) const {
    return {reinterpret_cast<int32_t*>(shadow + tailOffset()), entries};
}

std::span<uint8_t> ShadowLayout::dirtyIn(uint8_t* shadow) const {
    // The flags follow the packet numbers directly. With size 13 and 3 entries the packets take
    // bytes 16 to 27 and the flags 28 to 30.
    return {shadow + tailOffset() + entries * sizeof(int32_t), entries};
}

uint8_t* ShadowLayout::makeForChannel(const uint8_t* classDefaults) const {
    PlacePool& places = channelPlaces();
    auto* shadow = static_cast<uint8_t*>(places.take());
    // Clears what a former channel may have left in the place, which also sets the dirty flags to
    // 0 and resets configured elements. It has to come before the packet numbers and the defaults
    // are written.
    std::memset(shadow, 0, places.placeBytes());
    std::span<int32_t> packets = lastPacketsIn(shadow);
    std::uninitialized_fill(packets.begin(), packets.end(), -1);
    return fill(shadow, classDefaults);
}

void ShadowLayout::releaseForChannel(uint8_t* shadow) const {
    if (!shadow) return;
    empty(shadow);
    channelPlaces().give(shadow);
}

ValueSnapshot::~ValueSnapshot() {
    // The values must come from ShadowLayout::make, since release frees them as a value block.
    if (layout) layout->release(values);
}

ActorChannel::~ActorChannel() {
    // The packet and dirty lists lie in the same place and end with the shadow. The channel's
    // share in the layout keeps it alive for this call even if the class info is gone.
    if (shadowLayout) shadowLayout->releaseForChannel(shadow);
}

namespace {

PlacePool& channelPool() {
    // A pool of their own, of whole cache lines, so that a channel's first
    // line holds what a pass reads and no shadow lies between channels.
    static PlacePool* pool = new PlacePool((sizeof(ActorChannel) + 63) / 64 * 64); // outlives every channel
    return *pool;
}

} // namespace

void* ActorChannel::operator new([[maybe_unused]] size_t size) {
    // Final: every channel is one place.
    return channelPool().take();
}

void ActorChannel::operator delete(void* memory) {
    channelPool().give(memory);
}

// An actor without an owner is its own top, and null gives null.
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
    // Calls in a row for one class skip the map. The kept pointer survives a rehash because the
    // map holds the infos through unique_ptr.
    if (lastInfo_ && cls == lastInfoClass_) return *lastInfo_;
    auto found = classInfos.find(cls);
    if (found != classInfos.end()) {
        lastInfoClass_ = cls;
        lastInfo_ = found->second.get();
        return *lastInfo_;
    }
    auto info = std::make_unique<ClassNetInfo>();
    if (cls) {
        try {
            buildLayout(cls, *info);
        } catch (const std::exception&) {
            // A damaged package (a field chain that loops): what was gathered
            // stands, and the class is not looked at again this world.
        }
    }
    // Runs even when buildLayout gave up early, so that the entries gathered until then have
    // shadow offsets and the layout's entry count agrees with them.
    buildShadowLayout(*info);
    return *classInfos.try_emplace(cls, std::move(info)).first->second;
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
    ConditionMemo* memo = condition.memo.get();
    // A memo checked in this pass for the same class vouches for the class and code offset, so the
    // tests on the next line are skipped for it.
    const bool checked = memo && checkedThisPass(*memo, actor);
    // The condition reads the declaring class's members: another actor has none of them.
    if (!checked && (!cls || condition.codeOffset >= cls->script.size() || !actor->isA(cls))) return false;
    // A trace lists every native the code calls: it runs each time then.
    if (!memo || !actor->values || vm::traceOn()) {
        ++unmemoizedConditionRuns_;
        return runCondition(actor, condition);
    }
    if (!checked) {
        if (!memo->read || memo->selfClass != actor->objectClass || memo->eraseCount != objectEraseCount ||
            (memo->expression && !memo->expression->stillHolds(cls, condition.codeOffset))) {
            memo->read = true;
            memo->selfClass = actor->objectClass;
            memo->eraseCount = objectEraseCount;
            memo->expression = vm::readPureExpression(cls, condition.codeOffset, actor->objectClass);
            // The stored inputs were gathered by the former expression and can't be compared
            // through the new one.
            memo->known = false;
        }
        memo->checkedInPass = currentPass_;
    }
    if (!memo->expression) {
        ++unmemoizedConditionRuns_;
        return runCondition(actor, condition);
    }
    // The memo is not tied to one actor: another of the same class whose variables hold the same
    // bytes gets the stored answer without running code.
    if (memo->known && memo->expression->matches(actor, memo->inputs)) return memo->value;
    // A run that fails is kept as false like an ordinary answer. The inputs are gathered next and
    // belong to this value, so `known` is set last, when both are in place.
    memo->value = runCondition(actor, condition);
    memo->expression->gather(actor, memo->inputs);
    memo->known = true;
    return memo->value;
}

// Answers without running condition code or changing the memo. An empty result means that the
// answer is not known, not that it is false.
std::optional<bool> NetDriver::knownConditionAnswer(UObject* actor, const ClassNetInfo::Condition& condition) {
    // The animation rule only reads fields.
    if (condition.animationRule) return evalReplicationCondition(actor, condition);
    const ConditionMemo* memo = condition.memo.get();
    if (!memo || !actor || !actor->values || !checkedThisPass(*memo, actor) || !memo->expression || !memo->known ||
        !memo->expression->matches(actor, memo->inputs))
        return std::nullopt;
    return memo->value;
}

bool NetDriver::checkedThisPass(const ConditionMemo& memo, const UObject* actor) const {
    // The class, its code and the natives stay as they are while a pass runs,
    // unless objects are erased.
    return currentPass_ != 0 && memo.checkedInPass == currentPass_ && memo.selfClass == actor->objectClass &&
           memo.eraseCount == objectEraseCount;
}

// Evaluates the one expression at codeOffset with the actor as self. Code that may not run or that
// throws answers false. The caller must have checked the offset against the script's size.
bool NetDriver::runCondition(UObject* actor, const ClassNetInfo::Condition& condition) {
    UClass* cls = condition.declaringClass;
    if (!codeMayRun(*cls)) return false;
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
    // Reads four bytes of a buffer that began as zeros, so a result that fills only one byte is
    // still judged correctly as zero or not.
    std::memcpy(&value, result, sizeof value);
    return value != 0;
}

ActorChannel& NetDriver::openActorChannel(Connection& connection, UObject* actor) {
    std::unique_ptr<ActorChannel>& slot = connection.actorChannels[actor];
    // An open channel is returned as it is, with its shadow and net id, so calling this again is
    // harmless.
    if (slot) return *slot;
    slot = std::make_unique<ActorChannel>();
    ActorChannel& channel = *slot;
    channel.actor = actor;
    UClass* cls = actor ? actor->objectClass : nullptr;
    channel.actorClass = cls;
    const ClassNetInfo& info = classNetInfo(cls);
    if (cls && cls->linked) {
        // The layout is stored before the shadow is made, so the destructor can give the shadow
        // back. A class that is not linked leaves both null and the lists empty.
        channel.shadowLayout = info.shadow;
        channel.shadow = info.shadow->makeForChannel(cls->defaultObject ? cls->defaultObject->values : nullptr);
        channel.lastPacket = info.shadow->lastPacketsIn(channel.shadow);
        channel.dirty = info.shadow->dirtyIn(channel.shadow);
    }
    // The id belongs to the actor, not to the channel: channels on other connections, and one
    // reopened later, use the same number.
    auto id = netIdOfActor.find(actor);
    if (id == netIdOfActor.end()) {
        // Ids are unsigned on the wire: the counter goes on through its sign
        // bit, and once every id was handed out it starts again, past 0 and
        // past the ids still in use.
        uint32_t fresh = uint32_t(nextNetId);
        // After 4294967295 the counter wraps to 0, which is skipped, and the search goes on at 1
        // past ids still in the map.
        while (fresh == 0 || actorOfNetId.count(fresh))
            ++fresh;
        nextNetId = int32_t(fresh + 1);
        id = netIdOfActor.try_emplace(actor, fresh).first;
        actorOfNetId[fresh] = actor;
    }
    channel.netId = id->second;
    channel.lastRelevantTime = clock;
    connection.firstConsidered.erase(actor);
    return channel;
}

void NetDriver::closeActorChannel(Connection& connection, UObject* actor, bool sendClose) {
    auto found = connection.actorChannels.find(actor);
    if (found == connection.actorChannels.end()) return;
    if (sendClose) {
        Bytes message{uint8_t(MessageKind::ActorClose)};
        // The id is read from the channel, so the message must be written before the erase below
        // destroys it. The actor keeps its id in the driver's maps.
        writePacked(message, found->second->netId);
        connection.sendReliable(message);
    }
    connection.actorChannels.erase(found);
}

// Drops what the driver keeps under the actor's pointer. An entry left behind could be taken for a
// new object at the same address.
void NetDriver::actorDestroyed(UObject* actor) {
    for (auto& [handle, connection] : connections) {
        closeActorChannel(*connection, actor, isServer);
        connection->tornOffActors.erase(actor);
        connection->firstConsidered.erase(actor);
        if (connection->pawn == actor) connection->pawn = nullptr;
    }
    snapshots_.erase(actor);
    sharedWalks_.erase(actor);
    auto id = netIdOfActor.find(actor);
    if (id == netIdOfActor.end()) return;
    // Must come before the erase of `id`, which holds the number. The two maps mirror each other
    // and have to lose the pair together.
    actorOfNetId.erase(id->second);
    netIdOfActor.erase(id);
}

bool NetDriver::isOwnedByConnection(const Connection& connection, UObject* actor) const {
    UObject* owner = isServer ? connection.pawn : (world_ ? world_->localPlayer : nullptr);
    // The null test matters: without a pawn or local player, a null actor would otherwise compare
    // equal. The pawn itself counts as owned while it has no owner.
    return owner && topOwner(actor) == owner;
}

} // namespace vc::net
