/*
 * Checks how a driver lays out the replicated properties and functions of a class, and how it
 * opens, numbers and closes the channels that carry actors to its connections. The layout tests
 * read a ClassNetInfo, where an entry points to a condition by index, and evaluate such conditions
 * on spawned actors. The channel tests drive openActorChannel and closeActorChannel and compare
 * the driver's two net id maps with the messages a connection queued. Layouts and net id maps
 * belong to the current world: setWorld empties them, so references into a layout must not be used
 * after it.
 */
#include "engine/core/function.h"
#include "engine/core/registry.h"
#include "engine/net/net_driver.h"
#include "engine/world/actor_classes.h"
#include "tests/net/replication_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vc::net {
namespace {

// Lookups by property name over a ClassNetInfo, so that the tests need not know at which position
// an entry was laid out.
class Layouts : public test::ReplicationTest {
protected:
    // Positions of the entries of the named property.
    static std::vector<size_t> entriesOf(const ClassNetInfo& info, const char* name) {
        std::vector<size_t> positions;
        // A static array has one entry per element, so a name can give several positions. They
        // come out ascending, which makes at(0) the first element.
        for (size_t i = 0; i < info.properties.size(); ++i)
            if (info.properties[i].property->name == Name(name)) positions.push_back(i);
        return positions;
    }
    static const ClassNetInfo::Condition& conditionOf(const ClassNetInfo& info, const char* name) {
        // Both lookups use at(), so a name without an entry ends the test with an exception
        // instead of reading some other condition.
        return info.conditions.at(info.properties.at(entriesOf(info, name).at(0)).condition);
    }
    static std::vector<std::string> texts(const std::vector<Name>& names) {
        std::vector<std::string> out;
        for (Name n : names)
            out.push_back(n.toString());
        return out;
    }
};

TEST_F(Layouts, EntriesShareConditionsByStatementAndClass) {
    // No connections are needed: a layout depends on the class alone.
    NetDriver& d = driverOn(true, 0);
    UClass* parent = cls("EngineTest.NetLayoutActor");
    UClass* child = cls("EngineTest.NetLayoutChild");
    const ClassNetInfo& info = d.classNetInfo(child);

    const std::vector<size_t> quad = entriesOf(info, "Quad");
    ASSERT_EQ(quad.size(), 4u);
    UProperty* quadProperty = info.properties[quad[0]].property;
    for (size_t j = 0; j < 4; ++j) {
        const ClassNetInfo::Property& entry = info.properties[quad[j]];
        // The elements of an array take consecutive entries and differ just by their offset:
        // Quad[2] sits two entries and 8 bytes after Quad[0].
        EXPECT_EQ(quad[j], quad[0] + j);
        // Outside the Role and RemoteRole pair an entry's wire index is its own position, so both
        // ends must build the same order.
        EXPECT_EQ(entry.wireIndex, int32_t(quad[j]));
        EXPECT_EQ(entry.offset, uint64_t(quadProperty->offset) + 4 * j);
        EXPECT_EQ(entry.condition, info.properties[quad[0]].condition);
    }
    const size_t pairA = entriesOf(info, "PairA").at(0), pairB = entriesOf(info, "PairB").at(0);
    // Two properties named by one statement share a condition index, so one answer serves both;
    // Quad's statement has an index of its own.
    EXPECT_EQ(info.properties[pairA].condition, info.properties[pairB].condition);
    EXPECT_NE(info.properties[pairA].condition, info.properties[quad[0]].condition);
    // The child's statement starts its class's code as Quad's starts the
    // parent's: same offset, yet a condition of its own.
    const ClassNetInfo::Condition& quadCondition = conditionOf(info, "Quad");
    const ClassNetInfo::Condition& childCondition = conditionOf(info, "ChildValue");
    EXPECT_EQ(quadCondition.declaringClass, parent);
    EXPECT_EQ(childCondition.declaringClass, child);
    EXPECT_EQ(childCondition.codeOffset, quadCondition.codeOffset);
    EXPECT_NE(info.properties[entriesOf(info, "ChildValue").at(0)].condition, info.properties[quad[0]].condition);
    // Compares each pair once. Class, code offset and animation rule together form the key of a
    // condition; two equal keys would mean that one condition was stored twice.
    for (size_t a = 0; a < info.conditions.size(); ++a)
        for (size_t b = a + 1; b < info.conditions.size(); ++b)
            EXPECT_FALSE(info.conditions[a].declaringClass == info.conditions[b].declaringClass &&
                         info.conditions[a].codeOffset == info.conditions[b].codeOffset &&
                         info.conditions[a].animationRule == info.conditions[b].animationRule);
    // Asked through entriesOf because conditionOf would throw for a property that has no entry.
    EXPECT_TRUE(entriesOf(info, "Lone").empty());
    // SimAnim shares its statement with AnimSequence but not its condition.
    EXPECT_TRUE(conditionOf(info, "SimAnim").animationRule);
    EXPECT_TRUE(conditionOf(info, "AnimMinRate").animationRule);
    EXPECT_FALSE(conditionOf(info, "AnimSequence").animationRule);
}

TEST_F(Layouts, RolesTradeWireNumbersInEveryActorClass) {
    NetDriver& d = driverOn(true, 0);
    UClass* actor = actorClasses().actor;
    ASSERT_NE(actor, nullptr);
    size_t checked = 0;
    // The object list is copied first, so the loop stays valid even if the registry's list changes
    // while layouts are built.
    for (UObject* object : std::vector<UObject*>(objects::allObjects())) {
        auto* cls = dynamic_cast<UClass*>(object);
        if (!cls || cls->pendingKill || !cls->isChildOf(actor)) continue;
        const ClassNetInfo& info = d.classNetInfo(cls);
        const std::vector<size_t> role = entriesOf(info, "Role"), remote = entriesOf(info, "RemoteRole");
        ASSERT_EQ(role.size(), 1u) << cls->pathName();
        ASSERT_EQ(remote.size(), 1u) << cls->pathName();
        for (size_t i = 0; i < info.properties.size(); ++i) {
            // With Role at 5 and RemoteRole at 9, entry 5 must have wire index 9, entry 9 must
            // have 5, and entry 6 keeps 6. What the sender calls RemoteRole thereby lands in the
            // receiver's Role.
            const int32_t expected = i == role[0] ? int32_t(remote[0]) : i == remote[0] ? int32_t(role[0]) : int32_t(i);
            EXPECT_EQ(info.properties[i].wireIndex, expected) << cls->pathName() << " entry " << i;
        }
        ++checked;
    }
    // Guards against a loop that skipped nearly all objects and so passed without testing
    // anything.
    EXPECT_GT(checked, 20u);
}

TEST_F(Layouts, FunctionsSortedOnceFromTheirFirstDeclaration) {
    NetDriver& d = driverOn(true, 0);
    UClass* parent = cls("EngineTest.NetLayoutActor");
    UClass* child = cls("EngineTest.NetLayoutChild");
    const std::vector<std::string> expected{"Alpha", "AlphaTwo", "Beta"};
    // A remote call carries a position in this list, so the order must not depend on where a
    // function is declared or overridden: parent and child give the same three names.
    EXPECT_EQ(texts(d.classNetInfo(parent).functions), expected);
    EXPECT_EQ(texts(d.classNetInfo(child).functions), expected);

    // An override marked replicated counts for nothing when the function it
    // overrides was not.
    auto* plain = dynamic_cast<UFunction*>(child->findFunction(Name("Plain")));
    ASSERT_NE(plain, nullptr);
    // The case needs a real override; without a super function the flag set below would make Plain
    // a first declaration.
    ASSERT_NE(plain->superField, nullptr);
    plain->functionFlags |= FunctionFlags::Replicated;
    // Setting the same world again drops the cached layouts, so the next lookup sees the changed
    // flag instead of the list built above.
    d.setWorld(world.get());
    EXPECT_EQ(texts(d.classNetInfo(child).functions), expected);
    // The flag sits on the class's function and not on the driver, so it is taken back here. The
    // check above is an EXPECT, which lets this line run even when it fails.
    plain->functionFlags &= ~FunctionFlags::Replicated;
}

TEST_F(Layouts, BuiltOncePerClassUntilTheNextWorld) {
    NetDriver& d = driverOn(true, 0);
    UClass* child = cls("EngineTest.NetLayoutChild");
    // The address is compared, not the content: a layout built a second time would be equal but
    // would break references held from the first call.
    const ClassNetInfo* first = &d.classNetInfo(child);
    EXPECT_EQ(&d.classNetInfo(child), first);
    EXPECT_EQ(d.classInfos.size(), 1u);
    // Even the same world counts as a new one, so the cache must be empty before the next lookup
    // fills it again.
    d.setWorld(world.get());
    EXPECT_TRUE(d.classInfos.empty());
    d.classNetInfo(child);
    EXPECT_EQ(d.classInfos.size(), 1u);
}

TEST_F(Layouts, CompiledConditionsReadTheActor) {
    NetDriver& d = driverOn(true, 0);
    UClass* parent = cls("EngineTest.NetLayoutActor");
    UObject* actor = spawn("EngineTest.NetLayoutActor");
    ASSERT_NE(actor, nullptr);
    const ClassNetInfo& info = d.classNetInfo(parent);
    const ClassNetInfo::Condition quad = conditionOf(info, "Quad"); // Role==ROLE_Authority && bNetOwner
    // Each case changes one variable of the one before and some come back to
    // earlier values: an answer kept across a change of either would show.
    struct Case {
        uint8_t role;
        bool netOwner;
        bool expected;
    } cases[] = {{4, true, true},  {4, false, false}, {4, true, true},
                 {2, true, false}, {4, true, true},   {3, false, false}};
    for (const Case& c : cases) {
        writeField(actor, offsets::Actor::Role, c.role);
        writeBoolField(actor, offsets::Actor::bNetOwner, c.netOwner);
        EXPECT_EQ(d.evalReplicationCondition(actor, quad), c.expected) << int(c.role) << " " << c.netOwner;
    }
    // The condition reads two variables of the actor through operators, so
    // its answers are kept.
    ASSERT_TRUE(quad.memo && quad.memo->expression);
    // The two inputs are Role and bNetOwner. A kept answer depends on both, so it has to be looked
    // up by the pair of their values.
    EXPECT_EQ(quad.memo->expression->inputs.size(), 2u);
    // Code offsets at or past the end of the declaring class's bytecode.
    writeField(actor, offsets::Actor::Role, uint8_t(4));
    // Role 4 with bNetOwner set is the case in which the condition holds, so the false answers
    // below can come just from the code offset.
    writeBoolField(actor, offsets::Actor::bNetOwner, true);
    // size() is the first offset outside the bytecode and size() + 7 lies well beyond it; both
    // must answer false without running any code.
    for (size_t offset : {parent->script.size(), parent->script.size() + 7}) {
        // Changes a copy, so the condition inside the driver's layout keeps its offset.
        ClassNetInfo::Condition outside = quad;
        outside.codeOffset = uint16_t(offset);
        EXPECT_FALSE(d.evalReplicationCondition(actor, outside)) << offset;
    }
    // An actor of another class has none of the members the code reads.
    EXPECT_FALSE(d.evalReplicationCondition(spawn("EngineTest.SpawnTestActor"), quad));
}

TEST_F(Layouts, AnimationRuleOfSimAnim) {
    NetDriver& d = driverOn(true, 0);
    UObject* actor = spawn("EngineTest.NetLayoutActor");
    const ClassNetInfo::Condition rule = conditionOf(d.classNetInfo(actor->objectClass), "SimAnim");
    ASSERT_TRUE(rule.animationRule);
    // In these rows the rule holds for draw type 2, Role 4 and RemoteRole 2, unless bNetOwner and
    // bClientAnim are both set. Row one has both and fails, rows two and three lack one of them
    // and hold, and the last three each break one of the other terms.
    struct Case {
        uint8_t drawType, role, remoteRole;
        bool netOwner, clientAnim, expected;
    } cases[] = {
        {2, 4, 2, true, true, false},  {2, 4, 2, true, false, true}, {2, 4, 2, false, true, true},
        {1, 4, 2, false, false, false}, {2, 4, 3, false, false, false}, {2, 2, 1, false, false, false},
    };
    for (const Case& c : cases) {
        writeField(actor, offsets::Actor::DrawType, c.drawType);
        writeField(actor, offsets::Actor::Role, c.role);
        writeField(actor, offsets::Actor::RemoteRole, c.remoteRole);
        writeBoolField(actor, offsets::Actor::bNetOwner, c.netOwner);
        writeBoolField(actor, offsets::Actor::bClientAnim, c.clientAnim);
        EXPECT_EQ(d.evalReplicationCondition(actor, rule), c.expected)
            << int(c.drawType) << int(c.role) << int(c.remoteRole) << c.netOwner << c.clientAnim;
    }
}

class Channels : public test::ReplicationTest {};

TEST_F(Channels, ShadowHoldsDefaultsWithConfigEmptied) {
    NetDriver& d = driverOn(true, 1);
    Connection& c = connection(1);
    UObject* actor = spawn("EngineTest.NetLayoutActor");
    UClass* cls = actor->objectClass;
    // An entry from an earlier pass, so that the check further down shows the opening of the
    // channel removing it.
    c.firstConsidered[actor] = 0.5;
    // Moves the driver's clock to 2 seconds, the time the new channel must take as its last
    // relevant one.
    d.tick(2.0f);
    ActorChannel& channel = d.openActorChannel(c, actor);
    EXPECT_EQ(channel.actor, actor);
    EXPECT_EQ(channel.actorClass, cls);
    EXPECT_TRUE(channel.initial);
    EXPECT_EQ(channel.lastRelevantTime, 2.0);
    EXPECT_FALSE(c.firstConsidered.count(actor));
    const int64_t configured = cls->propertyOffset("Configured");
    // The shadow holds only the replicated elements, each as the class's
    // default: what the peer is believed to have before the first message.
    const ClassNetInfo& info = d.classNetInfo(cls);
    // Without entries the loop below would pass without comparing anything.
    ASSERT_FALSE(info.properties.empty());
    // An entry has two offsets: shadowOffset counts inside the channel's shadow, offset inside an
    // object's values. Mixing them up would compare unrelated bytes.
    for (const ClassNetInfo::Property& entry : info.properties)
        EXPECT_TRUE(entry.property->identical(channel.shadow + entry.shadowOffset,
                                              cls->defaultObject->values + entry.offset))
            << entry.property->name.toString();
    // Opening the channel must leave the class's default object as it was, 5 included.
    EXPECT_EQ(readField<int32_t>(cls->defaultObject.get(), configured), 5);
    const size_t entries = d.classNetInfo(cls).properties.size();
    // -1 stands for an entry that no packet has carried yet; sequence numbers start at 0, so 0
    // could not serve for this.
    EXPECT_EQ(std::vector<int32_t>(channel.lastPacket.begin(), channel.lastPacket.end()),
              std::vector<int32_t>(entries, -1));
    EXPECT_EQ(std::vector<uint8_t>(channel.dirty.begin(), channel.dirty.end()), std::vector<uint8_t>(entries, 0));
}

TEST_F(Channels, NetIdsAreKeptAndNeverReused) {
    NetDriver& d = driverOn(true, 1);
    Connection& c = connection(1);
    UObject* a = spawn("EngineTest.NetLayoutActor");
    UObject* b = spawn("EngineTest.NetLayoutActor");
    EXPECT_EQ(d.openActorChannel(c, a).netId, 1u);
    // With false the channel goes without a close message, which the empty queue below confirms;
    // with true the peer is told.
    d.closeActorChannel(c, a, false);
    EXPECT_TRUE(c.actorChannels.empty());
    // The id belongs to the actor and outlives its channel, so opening again gives 1 and the next
    // new actor gets 2.
    EXPECT_EQ(d.openActorChannel(c, a).netId, 1u);
    EXPECT_EQ(d.openActorChannel(c, b).netId, 2u);
    EXPECT_EQ(d.actorOfNetId.at(2), b);
    EXPECT_TRUE(queued(c).empty());

    // A new world forgets the ids but goes on counting.
    d.setWorld(world.get());
    EXPECT_TRUE(d.netIdOfActor.empty());
    // The counter stands at 3 after the world change. Starting again at 1 would let late messages
    // about the old world hit a new actor.
    EXPECT_EQ(d.openActorChannel(c, b).netId, 3u);
    d.closeActorChannel(c, b, true);
    // The message is the kind byte 7 followed by the id, which is small enough to be packed into
    // one byte.
    EXPECT_EQ(queued(c), (std::vector<Bytes>{{7, 3}}));
    EXPECT_TRUE(c.actorChannels.empty());
    // Closing an actor that has no channel here does nothing, so callers need not check first.
    d.closeActorChannel(c, b, true);
    EXPECT_TRUE(queued(c).empty());
}

TEST_F(Channels, NetIdsRunThroughTheUnsignedRangeAndSkipLiveOnes) {
    NetDriver& d = driverOn(true, 1);
    Connection& c = connection(1);
    UObject* live = spawn("EngineTest.NetLayoutActor");
    EXPECT_EQ(d.openActorChannel(c, live).netId, 1u);
    std::vector<UObject*> actors;
    for (int i = 0; i < 4; ++i)
        actors.push_back(spawn("EngineTest.NetLayoutActor"));

    // Past the counter's sign bit the ids go on, and reach the peer whole.
    d.nextNetId = INT32_MAX;
    EXPECT_EQ(d.openActorChannel(c, actors[0]).netId, 0x7FFFFFFFu);
    // The counter is a signed number used as an unsigned one: the step after 0x7FFFFFFF gives
    // 0x80000000 instead of an overflow.
    EXPECT_EQ(d.openActorChannel(c, actors[1]).netId, 0x80000000u);
    d.closeActorChannel(c, actors[1], true);
    const std::vector<Bytes> closes = queued(c);
    ASSERT_EQ(closes.size(), 1u);
    // Read back with the packed reader because this id takes more than one byte; the failed flag
    // shows that the message was not cut short.
    MessageReader reader(closes[0]);
    EXPECT_EQ(reader.readByte(), uint8_t(MessageKind::ActorClose));
    EXPECT_EQ(reader.readPacked(), 0x80000000u);
    EXPECT_FALSE(reader.failed);

    // After the last id: round again past 0 and the id 1 still in use.
    d.nextNetId = -1;
    // -1 is 0xFFFFFFFF as unsigned. The counter then comes to 0, which is skipped, and to 1, which
    // the live actor holds, so the next id is 2 and the counter stops at 3.
    EXPECT_EQ(d.openActorChannel(c, actors[2]).netId, 0xFFFFFFFFu);
    EXPECT_EQ(d.openActorChannel(c, actors[3]).netId, 2u);
    EXPECT_EQ(d.nextNetId, 3);
    EXPECT_EQ(d.actorOfNetId.at(1), live);
    EXPECT_EQ(d.actorOfNetId.at(2), actors[3]);
}

TEST_F(Channels, DestroyedActorLeavesEveryConnection) {
    // The second turn builds a new world and a client driver, which must do the same clean-up
    // without sending a message.
    for (bool server : {true, false}) {
        NetDriver& d = driverOn(server, 3);
        UObject* actor = spawn("EngineTest.NetLayoutActor");
        UObject* other = spawn("EngineTest.NetLayoutActor");
        for (uint32_t handle = 1; handle <= 3; ++handle) {
            d.openActorChannel(connection(handle), actor);
            d.openActorChannel(connection(handle), other);
            // A torn-off mark is kept by actor pointer, so it has to go as well, or it would
            // outlast the actor.
            connection(handle).tornOffActors.insert(actor);
        }
        // Taken before the actor is destroyed, because destroying it removes the map entry.
        const uint32_t id = d.netIdOfActor.at(actor);
        if (server) connection(2).pawn = actor;
        ASSERT_TRUE(world->destroyActor(actor));
        for (uint32_t handle = 1; handle <= 3; ++handle) {
            Connection& c = connection(handle);
            // The id is small enough here for its packed form to be a single byte.
            const std::vector<Bytes> closes = server ? std::vector<Bytes>{{7, uint8_t(id)}} : std::vector<Bytes>{};
            EXPECT_EQ(queued(c), closes);
            EXPECT_FALSE(c.actorChannels.count(actor));
            EXPECT_TRUE(c.actorChannels.count(other));
            EXPECT_TRUE(c.tornOffActors.empty());
            EXPECT_EQ(c.pawn, nullptr);
        }
        // Both directions of the id map must lose the actor; the other actor's entry shows that
        // nothing else was removed.
        EXPECT_FALSE(d.netIdOfActor.count(actor));
        EXPECT_FALSE(d.actorOfNetId.count(id));
        EXPECT_TRUE(d.netIdOfActor.count(other));
    }
}

TEST_F(Channels, TopOwnerAndOwnership) {
    NetDriver& d = driverOn(true, 1);
    std::vector<UObject*> chain;
    for (int i = 0; i < 70; ++i)
        chain.push_back(spawn("EngineTest.NetLayoutActor"));
    // Links chain[0] to chain[1] and so on up to chain[69], which has no owner: 69 links, more
    // than the walk follows.
    for (int i = 0; i + 1 < 70; ++i)
        writeField(chain[i], offsets::Actor::Owner, chain[i + 1]);
    // The walk stops after 64 owners: from chain[0] it ends at chain[64], while from chain[60] it
    // finds the real end nine steps on.
    EXPECT_EQ(topOwner(chain[0]), chain[64]);
    EXPECT_EQ(topOwner(chain[60]), chain[69]);
    EXPECT_EQ(topOwner(chain[69]), chain[69]);
    // A cycle ends after 64 steps too.
    writeField(chain[69], offsets::Actor::Owner, chain[68]);
    EXPECT_EQ(topOwner(chain[69]), chain[69]);

    Connection& c = connection(1);
    EXPECT_FALSE(d.isOwnedByConnection(c, chain[66]));
    c.pawn = chain[68];
    // From chain[66] the walk reaches 67, 68 and 69 and then swings between 68 and 69; its 64th
    // step lands on chain[68], the pawn. From chain[0] it stops at chain[64] and misses it.
    EXPECT_TRUE(d.isOwnedByConnection(c, chain[66]));
    EXPECT_FALSE(d.isOwnedByConnection(c, chain[0]));
    // Undoes the links, the cycle among them, before the next driver replaces this world.
    for (UObject* actor : chain)
        writeField<UObject*>(actor, offsets::Actor::Owner, nullptr);
    c.pawn = nullptr;

    NetDriver& client = driverOn(false, 1);
    UObject* owned = spawn("EngineTest.NetLayoutActor");
    UObject* player = spawn("EngineTest.NetLayoutActor");
    writeField(owned, offsets::Actor::Owner, player);
    // On a client, ownership is judged by the world's local player, not by a pawn of the
    // connection, so it is false until that player is set.
    EXPECT_FALSE(client.isOwnedByConnection(connection(1), owned));
    world->localPlayer = player;
    EXPECT_TRUE(client.isOwnedByConnection(connection(1), owned));
    world->localPlayer = nullptr;
}

// Channels come and go by the thousand, in any order: each keeps its own
// place while it lives, whatever was freed and taken again around it.
TEST(ActorChannels, KeepTheirPlacesThroughAnyOrderOfComingAndGoing) {
    // A fixed seed gives the same order of freeing in each run, so a failure can be repeated.
    std::mt19937 random(3);
    std::vector<std::unique_ptr<ActorChannel>> live;
    uint32_t next = 1;
    auto open = [&] {
        live.push_back(std::make_unique<ActorChannel>());
        live.back()->netId = next++;
        // A stamp derived from the id: if two channels shared memory, writing one would break the
        // match between the two fields of the other.
        live.back()->settledReferences = live.back()->netId * 7u;
    };
    for (int round = 0; round < 6; ++round) {
        // Past several blocks' worth, then most of them gone at random.
        while (live.size() < 3000)
            open();
        std::shuffle(live.begin(), live.end(), random);
        // Even rounds keep 200 survivors, so new channels fill gaps between live ones; odd rounds
        // free all of them.
        live.resize(round % 2 ? 0 : 200);
        std::set<const ActorChannel*> places;
        for (const auto& channel : live) {
            EXPECT_EQ(channel->settledReferences, channel->netId * 7u);
            // insert reports false for an address already in the set, that is, for two live
            // channels in one place.
            EXPECT_TRUE(places.insert(channel.get()).second);
        }
    }
}

} // namespace
} // namespace vc::net
