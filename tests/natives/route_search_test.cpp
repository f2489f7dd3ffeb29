#include "engine/natives/route_search.h"

#include "engine/core/property.h"
#include "tests/natives/reach_fixture.h"
#include "tests/support/kit_scripts.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace vc {
namespace {

using test::ReachMap;
using test::recordedEvents;
namespace A = offsets::Actor;
namespace P = offsets::Pawn;
namespace NP = offsets::NavigationPoint;

constexpr float kRouteFloor = ReachMap::kFloorZ;
constexpr int32_t kUnvisited = 10'000'000;

class Route : public test::ReachWorld {
protected:
    void SetUp() override {
        test::ReachWorld::SetUp();
        test::recordEventsOf({"ReachTestPawn", "ReachTestZone", "ReachTestItem", "MoveTestMover", "TestPath"});
    }
    static int32_t weight(const UObject* n) { return readField<int32_t>(n, NP::visitedWeight); }
    static int32_t cost(const UObject* n) { return readField<int32_t>(n, NP::cost); }
    static bool endPoint(const UObject* n) { return readBoolField(n, NP::bEndPoint); }
    static UObject* previous(const UObject* n) { return readField<UObject*>(n, NP::previousPath); }
    static void setInt(UObject* n, int64_t offset, int32_t v) { writeField<int32_t>(n, offset, v); }
    static void setObject(UObject* n, int64_t offset, UObject* v) { writeField<UObject*>(n, offset, v); }
    // A node of the open lane, off in x.
    UObject* open(float x, float y = ReachMap::kOpenLane) { return level->node({x, y, 50}); }
    ReachSpec& spec(int32_t index) { return world.level->reachSpecs[size_t(index)]; }
    // Every node of the level's list, reset with the pawn.
    void reset(UObject* p) { clearRouteData(p); }
    UObject* native(UObject* p, const char* function, const std::function<void(ScriptCall&)>& setup) {
        return call<UObject*>(p, function, setup);
    }
};

// ---- Candidate lists ----

TEST_F(Route, CandidateListOrder) {
    // The nodes are only tokens here.
    std::vector<UObject*> n;
    for (int i = 0; i < 40; ++i) n.push_back(reinterpret_cast<UObject*>(uintptr_t(0x1000 + 16 * i)));
    RouteCache list;
    const int32_t keys[] = {50, 10, 30, 30, 20, 10};
    for (int i = 0; i < 6; ++i) list.insert(n[size_t(i)], keys[i]);
    ASSERT_EQ(list.count, 6);
    // Ascending; the later of two equal keys first.
    const int32_t sorted[] = {10, 10, 20, 30, 30, 50};
    const int order[] = {5, 1, 4, 3, 2, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list.keys[i], sorted[i]) << i;
        EXPECT_EQ(list.nodes[i], n[size_t(order[i])]) << i;
    }
    RouteCache full;
    for (int i = 0; i < 32; ++i) full.insert(n[size_t(i)], 100 + 10 * i);
    EXPECT_EQ(full.count, 32);
    full.insert(n[32], 10'000);
    EXPECT_EQ(full.count, 32);
    EXPECT_EQ(full.nodes[31], n[31]);
    // A key equal to the last goes before it and pushes it off.
    full.insert(n[33], 410);
    EXPECT_EQ(full.nodes[31], n[33]);
    full.insert(n[34], 5);
    EXPECT_EQ(full.nodes[0], n[34]);
    EXPECT_EQ(full.nodes[31], n[30]);
    for (int i = 1; i < 32; ++i) EXPECT_LE(full.keys[i - 1], full.keys[i]);
    // The middle and quarter starts find the same place as a plain scan.
    std::mt19937 random(7);
    RouteCache a;
    std::vector<std::pair<int32_t, int>> plain;
    for (int i = 0; i < 200; ++i) {
        const int32_t key = int32_t(random() % 40);
        a.insert(n[size_t(i % 40)], key);
        auto at = plain.begin();
        while (at != plain.end() && at->first < key) ++at;
        plain.insert(at, {key, i % 40});
        if (plain.size() > 32) plain.pop_back();
    }
    ASSERT_EQ(a.count, 32);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(a.keys[i], plain[size_t(i)].first);
        EXPECT_EQ(a.nodes[i], n[size_t(plain[size_t(i)].second)]);
    }
}

TEST_F(Route, CandidatesLieWithin800UnitsAndFarNodesAreSafe) {
    UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
    UObject* exact = level->node({800, ReachMap::kOpenLane, kRouteFloor});
    UObject* inside = level->node({0, ReachMap::kOpenLane + 799, kRouteFloor});
    UObject* twinA = level->node({-300, ReachMap::kOpenLane, kRouteFloor});
    UObject* twinB = level->node({300, ReachMap::kOpenLane, kRouteFloor});
    // 50,000 units away: a square no int holds.
    UObject* far = level->node({50'000, ReachMap::kOpenLane, kRouteFloor});
    level->link(twinA, twinB);
    RouteCache start, goals;
    bool found = false;
    RouteCache::findStartNodes(start, p, {50'000, ReachMap::kOpenLane, kRouteFloor}, goals, true, found, false);
    EXPECT_FALSE(found);
    ASSERT_EQ(start.count, 3);
    EXPECT_EQ(start.nodes[0], twinB);
    EXPECT_EQ(start.nodes[1], twinA);
    EXPECT_EQ(start.nodes[2], inside);
    EXPECT_EQ(start.keys[2], 799 * 799);
    for (int i = 0; i < start.count; ++i) EXPECT_NE(start.nodes[i], exact);
    ASSERT_EQ(goals.count, 1);
    EXPECT_EQ(goals.nodes[0], far);
    // The far node takes part in a search without becoming a candidate.
    UObject* out = nullptr;
    EXPECT_FALSE(findPathToPoint(p, {0, 0, -1e9f}, false, out, true));
    EXPECT_EQ(out, nullptr);
}

TEST_F(Route, StartNodeIsTheFirstCandidateInSightAndReach) {
    // Beside the first ledge platform (x -600..0, top z 60).
    const float lane = ReachMap::kLedgeLane;
    UObject* p = pawn({-700, lane, kRouteFloor});
    UObject* inBlock = level->node({-400, lane, 30});
    UObject* open = level->node({-700, lane + 300, 50});
    UObject* under = level->node({-670, lane, 50});
    level->link(open, under);
    struct Case {
        bool withUnder;
        UObject* picked;
        bool atStart;
    };
    const Case cases[] = {{false, open, false}, {true, under, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withUnder);
        RouteCache start;
        if (c.withUnder) start.insert(under, 30 * 30);
        start.insert(open, 300 * 300 + 1);
        start.insert(inBlock, 300 * 300);
        if (!c.withUnder) {
            EXPECT_EQ(start.nodes[0], inBlock);
        }
        bool atStart = !c.atStart;
        ASSERT_TRUE(RouteCache::pickStartNode(start, p, atStart));
        EXPECT_EQ(start.nodes[0], c.picked);
        EXPECT_EQ(atStart, c.atStart);
        EXPECT_EQ(endPoint(c.picked), !c.atStart);
        if (!c.atStart) {
            EXPECT_EQ(readField<int32_t>(c.picked, NP::bestPathWeight), 300);
        }
        writeBoolField(c.picked, NP::bEndPoint, false);
    }
    // Overlapping its MoveTarget node (within its radius), the pawn takes it
    // alone with key 0.
    writeField(p, P::MoveTarget, under);
    writeField(p, A::Location, Vector{-680, lane, kRouteFloor});
    RouteCache start, goals;
    bool found = false;
    RouteCache::findStartNodes(start, p, {}, goals, true, found, true);
    EXPECT_TRUE(found);
    ASSERT_EQ(start.count, 1);
    EXPECT_EQ(start.nodes[0], under);
    EXPECT_EQ(start.keys[0], 0);
    RouteCache none;
    EXPECT_FALSE(RouteCache::pickStartNode(none, p, found));
}

// ---- Reset ----

TEST_F(Route, ResetSetsRouteDataAndCost) {
    UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
    UObject* plain = open(0);
    UObject* special = level->node({200, ReachMap::kOpenLane, 50}, "EngineTest.TestPath");
    UObject* silent = level->node({400, ReachMap::kOpenLane, 50});
    setInt(plain, NP::ExtraCost, 77);
    setInt(special, NP::ExtraCost, 55);
    writeBoolField(special, NP::bSpecialCost, true);
    // A plain node's SpecialCost event has no body and gives no value.
    writeBoolField(silent, NP::bSpecialCost, true);
    setInt(silent, NP::ExtraCost, 9);
    for (UObject* n : {plain, special, silent}) {
        setInt(n, NP::visitedWeight, 3);
        setObject(n, NP::nextOrdered, plain);
        setObject(n, NP::prevOrdered, plain);
        writeBoolField(n, NP::bEndPoint, true);
        setObject(n, NP::previousPath, silent);
        setObject(n, NP::startPath, special);
    }
    auto check = [&](const char* how) {
        SCOPED_TRACE(how);
        for (UObject* n : {plain, special, silent}) {
            EXPECT_EQ(weight(n), kUnvisited);
            EXPECT_EQ(readField<UObject*>(n, NP::nextOrdered), nullptr);
            EXPECT_EQ(readField<UObject*>(n, NP::prevOrdered), nullptr);
            EXPECT_FALSE(endPoint(n));
            EXPECT_EQ(previous(n), silent);
            EXPECT_EQ(readField<UObject*>(n, NP::startPath), special);
        }
        EXPECT_EQ(cost(plain), 77);
        EXPECT_EQ(cost(special), 100);
        EXPECT_EQ(cost(silent), 0);
        ASSERT_FALSE(recordedEvents().empty());
        EXPECT_EQ(recordedEvents().back().name, "SpecialCost");
        EXPECT_EQ(recordedEvents().back().other, p);
    };
    auto dirty = [&] {
        recordedEvents().clear();
        for (UObject* n : {plain, special, silent}) {
            setInt(n, NP::visitedWeight, 3);
            writeBoolField(n, NP::bEndPoint, true);
            setInt(n, NP::cost, -1);
        }
    };
    dirty();
    native(p, "ClearPaths", [](ScriptCall&) {});
    check("522");
    dirty();
    EXPECT_EQ(native(p, "FindRandomDest", [](ScriptCall& c) { c.addBool(true); }), nullptr);
    check("525");
    dirty();
    EXPECT_EQ(native(p, "FindRandomDest", [](ScriptCall& c) { c.addBool(false); }), nullptr);
    EXPECT_EQ(weight(plain), 3);
    EXPECT_TRUE(recordedEvents().empty());
    RouteCache start, goals;
    bool found = false;
    RouteCache::findStartNodes(start, p, {}, goals, true, found, true);
    check("reset option");
    EXPECT_EQ(goals.count, 0);

    // A list that runs back into itself still ends.
    setObject(silent, NP::nextNavigationPoint, plain);
    dirty();
    reset(p);
    check("cycle");
}

// ---- Backward search ----

// A graph written by the test: nodes on a grid, links with set distances.
class RouteGraph : public Route {
protected:
    UObject* add(int i) {
        return track(level->node({-1900.0f + 60.0f * float(i % 60), -1900.0f + 60.0f * float(i / 60), 50}));
    }
    // Starts a new graph in the same level: no links, and a node list that
    // begins at the next node made.
    void fresh() {
        world.level->reachSpecs.clear();
        restart_ = true;
    }
    UObject* track(UObject* node) {
        if (restart_) writeField(world.levelInfo, offsets::LevelInfo::NavigationPointList, node);
        restart_ = false;
        return node;
    }
    int32_t join(UObject* from, UObject* to, int32_t distance) {
        const int32_t index = level->link(from, to, 40, 50, 0x01);
        spec(index).distance = distance;
        return index;
    }
    // A walking, non-player pawn far from every node.
    UObject* seeker() {
        UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
        writeBoolField(p, P::bIsPlayer, false);
        return p;
    }
    bool restart_ = false;
    static void expectSortedFrom(UObject* head) {
        std::unordered_set<UObject*> seen;
        for (UObject* n = head; n && seen.insert(n).second; n = readField<UObject*>(n, NP::nextOrdered)) {
            UObject* next = readField<UObject*>(n, NP::nextOrdered);
            if (next) {
                EXPECT_LE(weight(n), weight(next));
            }
        }
    }
};

TEST_F(RouteGraph, FindsTheLightestEndPointOfRandomGraphs) {
    std::mt19937 random(1234);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fresh();
        const int count = 20 + int(random() % 60);
        std::vector<UObject*> nodes;
        for (int i = 0; i < count; ++i) nodes.push_back(add(i));
        struct Edge {
            int from, to;
            int32_t distance;
        };
        std::vector<Edge> edges;
        for (int i = 0; i < count * 3; ++i) {
            const int a = int(random() % unsigned(count)), b = int(random() % unsigned(count));
            if (a == b) continue;
            // At most 16 links into and out of a node.
            int in = 0, out = 0;
            for (const Edge& e : edges) {
                in += e.to == b;
                out += e.from == a;
            }
            if (in >= 16 || out >= 16) continue;
            edges.push_back({a, b, int32_t(random() % 1000)});
            join(nodes[size_t(a)], nodes[size_t(b)], edges.back().distance);
        }
        UObject* p = seeker();
        reset(p);
        std::vector<int32_t> costs(static_cast<size_t>(count));
        std::vector<bool> ends(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            costs[size_t(i)] = int32_t(random() % 300);
            setInt(nodes[size_t(i)], NP::cost, costs[size_t(i)]);
            ends[size_t(i)] = i != 0 && random() % 5 == 0;
            writeBoolField(nodes[size_t(i)], NP::bEndPoint, ends[size_t(i)]);
            setInt(nodes[size_t(i)], NP::bestPathWeight, int32_t(random() % 500));
        }
        // Reference: shortest paths backwards from node 0; end points are not passed through.
        using Item = std::pair<int64_t, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        std::vector<int64_t> dist(size_t(count), INT64_MAX);
        dist[0] = 0;
        queue.push({0, 0});
        while (!queue.empty()) {
            auto [d, v] = queue.top();
            queue.pop();
            if (d != dist[size_t(v)] || (v != 0 && ends[size_t(v)])) continue;
            for (const Edge& e : edges) {
                if (e.to != v) continue;
                const int u = e.from;
                const int64_t w = d + e.distance + costs[size_t(u)] +
                                  (ends[size_t(u)] ? readField<int32_t>(nodes[size_t(u)], NP::bestPathWeight) : 0);
                if (w < dist[size_t(u)]) {
                    dist[size_t(u)] = w;
                    queue.push({w, u});
                }
            }
        }
        int64_t expected = INT64_MAX;
        for (int i = 0; i < count; ++i)
            if (ends[size_t(i)]) expected = std::min(expected, dist[size_t(i)]);

        setInt(nodes[0], NP::visitedWeight, 0);
        UObject* found = nullptr;
        const bool ok = searchRoute(p, nodes[0], found, false, pawnReachFlags(p));
        expectSortedFrom(nodes[0]);
        if (expected == INT64_MAX) {
            EXPECT_FALSE(ok);
            continue;
        }
        ASSERT_TRUE(ok);
        ASSERT_TRUE(found);
        EXPECT_TRUE(endPoint(found));
        EXPECT_EQ(weight(found), expected);
        // The route leads back to the origin.
        int steps = 0;
        UObject* n = found;
        while (previous(n) && steps++ < count) n = previous(n);
        EXPECT_EQ(n, nodes[0]);
    }
}

TEST_F(RouteGraph, LinksAndNodesThePawnMayNotUse) {
    // origin <- middle <- end, one link each; what the link or middle node
    // demands decides whether the end is found.
    struct Case {
        const char* what;
        int32_t radius, height, flags;
        bool playerOnlyMiddle, playerOnlyOrigin, player;
        bool found;
    };
    const Case cases[] = {
        {"fits", 17, 39, 0x01, false, false, false, true},
        {"radius 16", 16, 39, 0x01, false, false, false, false},
        {"height 38", 17, 38, 0x01, false, false, false, false},
        {"flies", 17, 39, 0x02, false, false, false, false},
        {"player-only middle", 17, 39, 0x01, true, false, false, false},
        {"player-only middle, player", 17, 39, 0x01, true, false, true, true},
        {"player-only origin", 17, 39, 0x01, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        UObject* origin = add(0);
        UObject* middle = add(1);
        UObject* end = add(2);
        const int32_t inner = join(middle, origin, 10);
        join(end, middle, 10);
        spec(inner).collisionRadius = c.radius;
        spec(inner).collisionHeight = c.height;
        spec(inner).moveFlags = c.flags;
        UObject* p = seeker();
        writeBoolField(p, P::bIsPlayer, c.player);
        reset(p);
        writeBoolField(middle, NP::bPlayerOnly, c.playerOnlyMiddle);
        writeBoolField(origin, NP::bPlayerOnly, c.playerOnlyOrigin);
        // The end only counts when reached through the middle.
        writeBoolField(end, NP::bEndPoint, true);
        if (c.playerOnlyOrigin) {
            writeBoolField(end, NP::bEndPoint, false);
            writeBoolField(middle, NP::bEndPoint, true);
        }
        setInt(origin, NP::visitedWeight, 0);
        UObject* found = nullptr;
        EXPECT_EQ(searchRoute(p, origin, found, false, pawnReachFlags(p)), c.found);
    }
}

TEST_F(RouteGraph, ShortSearchAndExpansionLimits) {
    struct Case {
        int chain;
        int endAt;
        bool shortSearch;
        bool found;
    };
    const Case cases[] = {{10, 4, true, true}, {10, 5, true, false}, {10, 9, false, true},
                          {1010, 1000, false, true}, {1010, 1001, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.endAt) + (c.shortSearch ? " short" : ""));
        fresh();
        std::vector<UObject*> chain;
        for (int i = 0; i < c.chain; ++i) {
            chain.push_back(add(i));
            if (i > 0) join(chain[size_t(i)], chain[size_t(i - 1)], 1);
        }
        UObject* p = seeker();
        reset(p);
        writeBoolField(chain[size_t(c.endAt)], NP::bEndPoint, true);
        setInt(chain[0], NP::visitedWeight, 0);
        UObject* found = nullptr;
        EXPECT_EQ(searchRoute(p, chain[0], found, c.shortSearch, pawnReachFlags(p)), c.found);
        if (c.found) {
            EXPECT_EQ(found, chain[size_t(c.endAt)]);
        }
    }
}

TEST_F(RouteGraph, LongInsertionScanEndsTheSearch) {
    // A fan where every new node is heavier than all before it: each
    // insertion scans to the end of the list, which outgrows the cursor.
    std::vector<UObject*> nodes{add(0)};
    int32_t distance = 1;
    UObject* endNode = nullptr;
    for (size_t parent = 0; nodes.size() < 1400; ++parent) {
        for (int k = 0; k < 16 && nodes.size() < 1400; ++k) {
            UObject* n = add(int(nodes.size()));
            join(n, nodes[parent], distance);
            distance += 1000;
            nodes.push_back(n);
        }
    }
    endNode = nodes[700];
    UObject* p = seeker();
    reset(p);
    writeBoolField(endNode, NP::bEndPoint, true);
    setInt(nodes[0], NP::visitedWeight, 0);
    UObject* found = nullptr;
    EXPECT_FALSE(searchRoute(p, nodes[0], found, false, pawnReachFlags(p)));
    // It stopped before expanding every node before the end point.
    EXPECT_EQ(weight(nodes[1399]), kUnvisited);
}

TEST_F(RouteGraph, ExtremeCostsGiveDefinedWeights) {
    // F2: sums are made in 64 bits and clamped.
    UObject* origin = add(0);
    UObject* a = add(1);
    UObject* b = level->node({500, ReachMap::kOpenLane, 50}, "EngineTest.TestPath");
    join(a, origin, 100);
    join(b, origin, 100);
    UObject* p = seeker();
    setInt(a, NP::ExtraCost, 2'000'000'000);
    writeBoolField(b, NP::bSpecialCost, true);
    writeField<int32_t>(b, b->objectClass->findProperty(Name("ExtraPathCost"))->offset, -2'000'000'000);
    reset(p);
    EXPECT_EQ(cost(b), -2'000'000'000);
    writeBoolField(a, NP::bEndPoint, true);
    setInt(a, NP::bestPathWeight, 2'000'000'000);
    setInt(origin, NP::visitedWeight, 5);
    UObject* found = nullptr;
    // The end point's weight saturates instead of wrapping to a negative
    // that would win: it is never reached.
    EXPECT_FALSE(searchRoute(p, origin, found, false, pawnReachFlags(p)));
    EXPECT_EQ(weight(b), 100 + 5 - 2'000'000'000);
    EXPECT_EQ(weight(a), kUnvisited);
    // With its weight reachable the end point is found.
    setInt(a, NP::ExtraCost, 0);
    setInt(a, NP::bestPathWeight, 0);
    reset(p);
    writeBoolField(a, NP::bEndPoint, true);
    setInt(origin, NP::visitedWeight, 5);
    EXPECT_TRUE(searchRoute(p, origin, found, false, pawnReachFlags(p)));
    EXPECT_EQ(found, a);
}

TEST_F(RouteGraph, HostileNavigationDataNeitherCrashesNorHangs) {
    // What a map of an unknown server may hold: indices that name nothing,
    // links whose ends are no navigation points, links to themselves, a
    // list running in a circle and costs of any sign.
    std::mt19937 random(99);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fresh();
        std::vector<UObject*> nodes;
        for (int i = 0; i < 30; ++i)
            nodes.push_back(track(level->node({float(int(random() % 1600)) - 800.0f, ReachMap::kOpenLane, 50})));
        UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
        for (int i = 0; i < 60; ++i) {
            UObject* a = nodes[random() % nodes.size()];
            UObject* b = nodes[random() % nodes.size()];
            const int32_t index = join(a, b, int32_t(random() % 2000) - 500);
            switch (random() % 6) {
            case 0: spec(index).start = p; break;
            case 1: spec(index).end = nullptr; break;
            case 2: spec(index).end = spec(index).start; break;
            default: break;
            }
        }
        const int32_t bad[] = {INT_MIN, -2, 1 << 30, int32_t(world.level->reachSpecs.size())};
        for (UObject* n : nodes) {
            for (int64_t list : {NP::Paths, NP::PrunedPaths, NP::upstreamPaths})
                writeField<int32_t>(n, list, bad[random() % 4], int32_t(random() % 16));
            setInt(n, NP::ExtraCost, random() % 3 == 0 ? INT_MIN + int32_t(random() % 1000)
                                                        : int32_t(random() % 4000) - 2000);
        }
        setObject(nodes.back(), NP::nextNavigationPoint, nodes[random() % nodes.size()]);
        writeField(p, P::MoveTarget, nodes[random() % nodes.size()]);
        const Vector before = at(p);
        UObject* out = nullptr;
        findPathToPoint(p, {600, ReachMap::kOpenLane, kRouteFloor}, false, out, true);
        findPathTowardActor(p, nodes[random() % nodes.size()], false, out, true);
        findPathTowardActor(p, nodes[random() % nodes.size()], false, out, false);
        findBestInventoryPath(p, out, true, 0.0f);
        EXPECT_TRUE(sameBits(at(p), before));
    }
}

// ---- Items ----

class RouteItems : public RouteGraph {
protected:
    // The pawn standing on its MoveTarget node S.
    UObject* onNode(UObject* s) {
        const Vector at = readField<Vector>(s, A::Location);
        UObject* p = pawn({at.X, at.Y, kRouteFloor});
        writeField(p, P::MoveTarget, s);
        return p;
    }
    UObject* spot(int i) {
        return track(level->node({-1900.0f + 60.0f * float(i % 60), -1900.0f + 60.0f * float(i / 60), 50},
                                 "Engine.InventorySpot"));
    }
    UObject* mark(UObject* spotNode, float desire, float maxDesire) {
        UObject* item = level->add("EngineTest.ReachTestItem", readField<Vector>(spotNode, A::Location), 10, 10);
        writeField<UObject*>(spotNode, spotNode->objectClass->findProperty(Name("markedItem"))->offset, item);
        writeField(item, offsets::Inventory::MaxDesireability, maxDesire);
        writeField(item, item->objectClass->findProperty(Name("Desire"))->offset, desire);
        return item;
    }
    static int asked(const UObject* item) {
        int n = 0;
        for (const auto& e : recordedEvents()) n += e.on == item && e.name == "BotDesireability";
        return n;
    }
};

TEST_F(RouteItems, ScoresItemsByDesireOverWeight) {
    // S -100-> n1 -100-> spot1 ; S -300-> spot2: weights 10, 110, 210, 310.
    UObject* s = add(0);
    UObject* n1 = add(1);
    UObject* spot1 = spot(2);
    UObject* spot2 = spot(3);
    join(s, n1, 100);
    join(n1, spot1, 100);
    join(s, spot2, 300);
    UObject* item1 = mark(spot1, 1.0f, 1.0f);
    UObject* item2 = mark(spot2, 0.0f, 0.0f);
    struct Case {
        float max2, desire2;
        int asked2;
        bool second;
    };
    // best after item 1 is 1/210.
    const Case cases[] = {{1.0f, 9.0f, 0, false}, {10.0f, 0.5f, 1, false}, {10.0f, 5.0f, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max2);
        writeField(item2, offsets::Inventory::MaxDesireability, c.max2);
        writeField(item2, item2->objectClass->findProperty(Name("Desire"))->offset, c.desire2);
        UObject* p = onNode(s);
        recordedEvents().clear();
        UObject* out = nullptr;
        const float best = findBestInventoryPath(p, out, false, 0.0f);
        EXPECT_EQ(asked(item1), 1);
        EXPECT_EQ(asked(item2), c.asked2);
        EXPECT_EQ(cost(s), 1'000'000);
        if (c.second) {
            EXPECT_FLOAT_EQ(best, 5.0f / 310.0f);
            EXPECT_EQ(out, spot2);
        } else {
            EXPECT_FLOAT_EQ(best, 1.0f / 210.0f);
            EXPECT_EQ(out, n1);
            // The route now leads from the first step to the item.
            EXPECT_EQ(previous(n1), spot1);
        }
        // A minimum at or above the best gives nothing.
        EXPECT_EQ(findBestInventoryPath(p, out, false, best), 0.0f);
        EXPECT_EQ(out, nullptr);
    }
    // The native writes the new minimum and returns the first step.
    UObject* p = onNode(s);
    float minimum = 0.0f;
    UObject* first = call<UObject*>(p, "FindBestInventoryPath", [&](ScriptCall& c) {
        c.addFloat(minimum);
        c.addBool(false);
    });
    EXPECT_EQ(first, spot2);
}

TEST_F(RouteItems, ProbeAndRespawnDecideWhetherAnItemCounts) {
    UObject* s = add(0);
    UObject* place = spot(1);
    join(s, place, 100);
    UObject* item = mark(place, 1.0f, 1.0f);
    struct Case {
        bool probing, predict;
        float latent;
        bool counts;
    };
    const Case cases[] = {{true, false, 100.0f, true},  {false, false, 0.0f, false}, {false, true, 4.9f, true},
                          {false, true, 5.0f, false}, {true, true, 100.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.probing) + std::to_string(c.predict) + std::to_string(c.latent));
        if (c.probing) item->enableProbe(Name("Touch"));
        else item->disableProbe(Name("Touch"));
        writeField(item, A::LatentFloat, c.latent);
        recordedEvents().clear();
        UObject* p = onNode(s);
        UObject* out = nullptr;
        const float best = findBestInventoryPath(p, out, c.predict, 0.0f);
        EXPECT_EQ(asked(item), c.counts ? 1 : 0);
        EXPECT_EQ(best > 0.0f, c.counts);
    }
}

TEST_F(RouteItems, StopsAtTheCheckpointsOnceSomethingIsFound) {
    struct Case {
        std::vector<int> items;
        int chosen;
    };
    // Item desire grows with its place, so a later seen item always wins.
    const Case cases[] = {{{10, 250}, 250}, {{10, 251}, 10}, {{260, 301}, 301}, {{260, 302}, 260}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.back());
        fresh();
        std::vector<UObject*> chain;
        for (int i = 0; i < 320; ++i) {
            const bool marked = std::find(c.items.begin(), c.items.end(), i) != c.items.end();
            chain.push_back(marked ? spot(i) : add(i));
            if (marked) mark(chain.back(), 1000.0f * float(i), 1000.0f * float(i));
            if (i > 0) join(chain[size_t(i - 1)], chain.back(), 10);
        }
        UObject* p = onNode(chain[0]);
        UObject* out = nullptr;
        const float best = findBestInventoryPath(p, out, false, 0.0f);
        // Weight of node i: 10 + 10 i.
        EXPECT_FLOAT_EQ(best, 1000.0f * float(c.chosen) / float(10 + 10 * c.chosen));
        EXPECT_EQ(out, chain[1]);
    }
}

TEST_F(RouteItems, OffTheNetworkGoesToTheNearestNode) {
    UObject* s = open(0);
    UObject* n = open(300);
    level->link(s, n);
    UObject* p = pawn({-200, ReachMap::kOpenLane, kRouteFloor});
    UObject* out = nullptr;
    EXPECT_FLOAT_EQ(findBestInventoryPath(p, out, false, 0.0f), 0.00005f);
    EXPECT_EQ(out, s);
}

TEST_F(RouteItems, NegativeCostLoopsEndTheReversal) {
    // S -> X -> A <-> B with A's cost negative: previousPath ends up
    // running A -> B -> A.
    UObject* s = add(0);
    UObject* x = add(3);
    UObject* a = spot(1);
    UObject* b = add(2);
    join(s, x, 10);
    join(x, a, 10);
    join(a, b, 10);
    join(b, a, 10);
    setInt(a, NP::ExtraCost, -100);
    // A negative desire over a negative weight scores above zero.
    mark(a, -1.0f, -1.0f);
    UObject* p = onNode(s);
    const Vector before = at(p);
    UObject* out = nullptr;
    EXPECT_GT(findBestInventoryPath(p, out, false, 0.0f), 0.0f);
    EXPECT_EQ(out, x);
    EXPECT_TRUE(sameBits(at(p), before));
}

TEST_F(RouteItems, NegativeCostCycleWithoutItemsEnds) {
    // Nothing to find, so no checkpoint stops the search: the cycle A <-> B
    // weighs -1 a round (links 10 and 10, A's cost -21), so every round
    // improves both weights and only the expansion bound ends it.
    UObject* s = add(0);
    UObject* a = add(1);
    UObject* b = add(2);
    join(s, a, 10);
    join(a, b, 10);
    join(b, a, 10);
    setInt(a, NP::ExtraCost, -21);
    UObject* p = onNode(s);
    UObject* out = nullptr;
    EXPECT_EQ(findBestInventoryPath(p, out, false, -1.0f), 0.0f);
    EXPECT_EQ(out, nullptr);
}

// ---- Special handling ----

TEST_F(Route, SpecialHandlingRedirects) {
    UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
    UObject* plain = open(200);
    UObject* handler = level->node({100, ReachMap::kOpenLane, 50}, "EngineTest.TestPath");
    UObject* selfish = level->node({300, ReachMap::kOpenLane, 50}, "EngineTest.TestPath");
    UObject* empty = level->node({400, ReachMap::kOpenLane, 50}, "EngineTest.TestPath");
    writeBoolField(empty, handler->objectClass->findProperty(Name("bRedirect"))->offset, true);
    const int64_t redirect = handler->objectClass->findProperty(Name("Redirect"))->offset;
    const int64_t redirecting = handler->objectClass->findProperty(Name("bRedirect"))->offset;
    // Out of sight and out of walking reach: above the room.
    UObject* unreachable = level->node({0, ReachMap::kOpenLane, 5000});
    struct Case {
        const char* what;
        UObject* node;
        bool redirects;
        UObject* to;
        bool canDoSpecial;
        UObject* result;
        UObject* specialGoal;
    };
    const Case cases[] = {
        {"none", nullptr, false, nullptr, true, nullptr, nullptr},
        {"no handler", plain, false, nullptr, true, plain, nullptr},
        {"itself", handler, false, nullptr, true, handler, nullptr},
        {"to None", handler, true, nullptr, true, nullptr, nullptr},
        {"cannot do special", handler, true, plain, false, nullptr, nullptr},
        {"to a plain node", handler, true, plain, true, plain, nullptr},
        {"to a node that keeps itself", handler, true, selfish, true, selfish, nullptr},
        {"to a node that gives None", handler, true, empty, true, nullptr, empty},
        {"to an unreachable node", handler, true, unreachable, true, nullptr, unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeField(p, P::SpecialPause, 3.0f);
        writeBoolField(p, P::bShootSpecial, true);
        writeBoolField(p, P::bCanDoSpecial, c.canDoSpecial);
        writeField<UObject*>(p, P::SpecialGoal, nullptr);
        writeBoolField(handler, redirecting, c.redirects);
        writeField<UObject*>(handler, redirect, c.to);
        EXPECT_EQ(specialHandling(p, c.node), c.result);
        EXPECT_EQ(readField<float>(p, P::SpecialPause), 0.0f);
        EXPECT_FALSE(readBoolField(p, P::bShootSpecial));
        EXPECT_EQ(readField<UObject*>(p, P::SpecialGoal), c.specialGoal);
    }
}

TEST_F(Route, HandlersOfAnotherResultTypeGiveTheEmptyValue) {
    // A package's own node class declares SpecialHandling with an int
    // result: it must not be read as an actor.
    ASSERT_NE(test::compileScriptPackage("RouteOdd", {{"OddPath", "class OddPath expands PathNode;\n"
                                                                  "event int SpecialHandling( Pawn Other ) { return 7; }\n"}}),
              nullptr);
    UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
    writeBoolField(p, P::bCanDoSpecial, true);
    UObject* odd = level->node({100, ReachMap::kOpenLane, 50}, "RouteOdd.OddPath");
    EXPECT_EQ(specialHandling(p, odd), nullptr);
    EXPECT_EQ(readField<UObject*>(p, P::SpecialGoal), nullptr);
}

TEST_F(Route, UnreachableRedirectIsRoutedTo) {
    // S (under the pawn) -> M -> X, X beyond reach of a plain walk test.
    UObject* s = open(0);
    UObject* m = open(700);
    UObject* x = open(1400);
    level->link(s, m);
    level->link(m, x);
    UObject* handler = level->node({-100, ReachMap::kOpenLane, 50}, "EngineTest.TestPath");
    writeBoolField(handler, handler->objectClass->findProperty(Name("bRedirect"))->offset, true);
    writeField<UObject*>(handler, handler->objectClass->findProperty(Name("Redirect"))->offset, x);
    UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
    writeField(p, P::MoveTarget, s);
    writeBoolField(p, P::bCanDoSpecial, true);
    EXPECT_EQ(specialHandling(p, handler), m);
    EXPECT_EQ(readField<UObject*>(p, P::SpecialGoal), x);
    // The out node equal to the node passed in gives None.
    EXPECT_EQ(specialHandling(p, m), m);
}

// ---- Routes to points and actors ----

TEST_F(Route, ShortcutTakesACheaperCandidateBehindThePawn) {
    // B (nearest, the end point found) lies behind the pawn; C and D ahead
    // are on the route and cheaper by way of the pawn's place, C the
    // cheapest (its link to D is shorter than the straight line).
    UObject* b = open(-60);
    UObject* c = open(100);
    UObject* d = open(700);
    UObject* g = open(1400);
    level->link(b, c);
    spec(level->link(c, d)).distance = 500;
    level->link(d, g);
    const Vector goal{1500, ReachMap::kOpenLane, kRouteFloor};
    struct Case {
        float cZ;
        bool shortSearch;
        UObject* out;
    };
    const Case cases[] = {{50, false, c}, {50, true, b}, {170, false, d}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.cZ) + (k.shortSearch ? " short" : ""));
        writeField(c, A::Location, Vector{100, ReachMap::kOpenLane, k.cZ});
        UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
        UObject* out = nullptr;
        EXPECT_TRUE(findPathToPoint(p, goal, k.shortSearch, out, true));
        EXPECT_EQ(out, k.out);
    }
}


TEST_F(Route, UnreachableGoalFallsBackUnlessHunting) {
    // An item hanging in the air: no goal candidate reaches it by walking.
    UObject* s = open(0);
    UObject* a = open(700);
    level->link(s, a);
    level->link(a, s);
    UObject* item = level->add("EngineTest.ReachTestItem", {300, ReachMap::kOpenLane, 600}, 10, 10);
    struct Case {
        bool hunting;
        bool found;
        UObject* out;
    };
    // Not hunting: the fallback finds the start node itself as the end point,
    // with no next node for a pawn standing on it.
    const Case cases[] = {{false, false, nullptr}, {true, true, a}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hunting);
        UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
        writeField(p, P::MoveTarget, s);
        writeBoolField(p, P::bHunting, c.hunting);
        const Vector before = at(p);
        UObject* out = s;
        EXPECT_EQ(findPathTowardActor(p, item, false, out, true), c.found);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(sameBits(at(p), before));
        // Only the fallback makes a goal candidate (S, 626 from the item) an end point.
        EXPECT_EQ(endPoint(s), !c.hunting);
        if (!c.hunting) {
            EXPECT_EQ(readField<int32_t>(s, NP::bestPathWeight), 626);
        }
    }
}


TEST_F(Route, RouteToAPoint) {
    UObject* s = open(0);
    UObject* a = open(600);
    UObject* b = open(1200);
    level->link(s, a);
    level->link(a, b);
    level->link(b, a);
    level->link(a, s);
    // Off the grid in its bits, so a putting back that rounds shows.
    const Vector start{0.3f, ReachMap::kOpenLane + 0.7f, kRouteFloor + 0.123f};
    UObject* p = pawn(start);
    writeField(p, P::MoveTarget, s);
    UObject* out = nullptr;
    // Near and reachable: the start node, no search.
    EXPECT_TRUE(findPathToPoint(p, {300, ReachMap::kOpenLane, kRouteFloor}, false, out, true));
    EXPECT_EQ(out, s);
    EXPECT_EQ(weight(a), kUnvisited);
    EXPECT_TRUE(sameBits(at(p), start));
    // Far: searched from the node nearest the goal; the answer is a neighbour.
    EXPECT_TRUE(findPathToPoint(p, {1300, ReachMap::kOpenLane, kRouteFloor}, false, out, true));
    EXPECT_EQ(out, a);
    EXPECT_EQ(cost(s), 1'000'000);
    EXPECT_TRUE(sameBits(at(p), start));
    // The native answers the same, through special handling.
    // (A call from native code leaves the optional flags empty: they are given.)
    EXPECT_EQ(native(p, "FindPathTo",
                     [](ScriptCall& c) { c.addVector({1300, ReachMap::kOpenLane, kRouteFloor}).addBool(false).addBool(true); }),
              a);
    EXPECT_TRUE(sameBits(at(p), start));
    // Toward the node at the far end; toward the near one, the link suffices.
    EXPECT_TRUE(findPathTowardActor(p, b, false, out, true));
    EXPECT_EQ(out, a);
    EXPECT_TRUE(findPathTowardActor(p, a, false, out, true));
    EXPECT_EQ(out, a);
    EXPECT_EQ(native(p, "FindPathToward", [&](ScriptCall& c) { c.addObject(b).addBool(false).addBool(true); }), a);
    EXPECT_EQ(native(p, "FindPathToward", [&](ScriptCall& c) { c.addObject(nullptr); }), nullptr);
    UObject* builderOut = nullptr;
    EXPECT_TRUE(findPathTowardForBuilder(p, b, 0, builderOut, 1));
    EXPECT_EQ(builderOut, a);
    EXPECT_TRUE(sameBits(at(p), start));

    // Off the network the nearest node in reach is the end point.
    writeField<UObject*>(p, P::MoveTarget, nullptr);
    writeField(p, A::Location, Vector{-150, ReachMap::kOpenLane, kRouteFloor});
    EXPECT_TRUE(findPathToPoint(p, {1300, ReachMap::kOpenLane, kRouteFloor}, false, out, true));
    EXPECT_EQ(out, s);
    EXPECT_TRUE(endPoint(s));
    EXPECT_EQ(readField<int32_t>(s, NP::bestPathWeight), 150);

    // Without a world the natives answer None.
    setCurrentWorld(nullptr);
    EXPECT_EQ(native(p, "FindPathTo", [](ScriptCall& c) { c.addVector({1300, ReachMap::kOpenLane, kRouteFloor}); }),
              nullptr);
    setCurrentWorld(&world);
}

TEST_F(Route, FallingPawnGoalIsMetAtItsLanding) {
    UObject* s = open(0);
    UObject* a = open(600);
    UObject* b = open(1200);
    level->link(s, a);
    level->link(a, b);
    UObject* p = pawn({0, ReachMap::kOpenLane, kRouteFloor});
    writeField(p, P::MoveTarget, s);
    // Falling from near the ceiling above a place near b: no node lies within
    // 800 units of where it is, one does of where it lands.
    UObject* goal = pawn({1250, ReachMap::kOpenLane, 980}, PhysicsMode::Falling);
    UObject* out = nullptr;
    EXPECT_TRUE(findPathTowardActor(p, goal, false, out, true));
    EXPECT_EQ(out, a);
    // A flyer routes to where the goal is now.
    writeField(p, A::Physics, PhysicsMode::Flying);
    EXPECT_FALSE(findPathTowardActor(p, goal, false, out, true));
}

} // namespace
} // namespace vc
