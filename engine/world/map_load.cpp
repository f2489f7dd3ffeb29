#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/object_references.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/actor_role.h"
#include "engine/world/map_url.h"
#include "engine/world/world.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vc {

namespace {

constexpr size_t kHostNameLimit = 255;

void raiseEvent(UObject* target, const char* event) {
    if (target) target->processEvent(Name(event));
}

bool isStaticOrNoDelete(const UObject* actor) {
    return readBoolField(actor, offsets::Actor::bStatic) || readBoolField(actor, offsets::Actor::bNoDelete);
}

std::string upperCaseHostName() {
    char buffer[kHostNameLimit + 1] = {};
    if (gethostname(buffer, kHostNameLimit) != 0) return {};
    std::string name(buffer);
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// The class, or null when there is none or its package cannot be read.
UClass* findClassQuietly(const std::string& path) {
    if (path.empty()) return nullptr;
    try {
        return objects::findClass(path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "warning: class %s cannot be read: %s\n", path.c_str(), error.what());
        return nullptr;
    }
}

// A class of that name that derives from `base`; null otherwise, so that a
// script never sees an object of the wrong class where its type promises one.
UClass* findClassDerivedFrom(const std::string& path, const UClass* base) {
    UClass* cls = findClassQuietly(path);
    return cls && cls->isChildOf(base) ? cls : nullptr;
}

// Sets the properties the words name ("Key=Value"); other words, unknown keys
// and values that do not parse are passed over.
void assignServerActorProperties(UObject* actor, std::istringstream& words) {
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos) continue;
        const Name key = findName(std::string_view(word).substr(0, equals));
        UProperty* property = key.isNone() ? nullptr : actor->objectClass->findProperty(key);
        if (property)
            property->importText(actor->values + property->offset, std::string_view(word).substr(equals + 1));
    }
}

const objects::ReferenceSlots& referenceSlotsOf(UClass* cls,
                                                std::unordered_map<UClass*, objects::ReferenceSlots>& cache) {
    auto found = cache.find(cls);
    if (found != cache.end()) return found->second;
    // The mirrors of the object's own outer and class are not map data.
    return cache.emplace(cls, objects::referenceSlots(cls->properties, true)).first->second;
}

// A map may name any object from any reference, and may export actors it
// leaves out of the actor list, whose own references nobody checks. So once
// the list is built, a reference reads None when it names an object its
// property's class does not admit, a dead object, or an actor outside the
// list; every other object a checked reference reaches is checked the same
// way. World code and scripts that follow references from the level then only
// meet listed actors of the declared class.
void clearUntrustedReferences(const std::vector<UObject*>& actors,
                              const std::unordered_set<UObject*>& listed) {
    const UClass* actorClass = actorClasses().actor;
    std::vector<UObject*> pending;
    for (UObject* actor : actors)
        if (actor) pending.push_back(actor);
    std::unordered_set<UObject*> seen;
    auto check = [&](const UProperty& property, UObject*& reference) {
        if (!reference) return;
        const bool isListed = listed.count(reference) != 0;
        bool admitted;
        if (property.propertyType == PropertyType::ClassProperty) {
            const auto* cls = isListed ? nullptr : dynamic_cast<const UClass*>(reference);
            admitted = cls && (!property.metaClass || cls->isChildOf(property.metaClass));
        } else {
            admitted = !property.propertyClass || reference->isA(property.propertyClass);
        }
        admitted = admitted && !reference->pendingKill && (isListed || !reference->isA(actorClass));
        if (!admitted) {
            reference = nullptr;
            return;
        }
        if (!isListed && reference->values && !reference->sharedValues && seen.insert(reference).second &&
            !dynamic_cast<UField*>(reference))
            pending.push_back(reference);
    };
    std::unordered_map<UClass*, objects::ReferenceSlots> layouts;
    while (!pending.empty()) {
        UObject* object = pending.back();
        pending.pop_back();
        if (!object->values || !object->objectClass) continue;
        objects::visitReferenceSlots(referenceSlotsOf(object->objectClass, layouts), object->values, check);
    }
}

// A zone table entry is followed as the zone of whatever stands in it: one
// that is not a listed ZoneInfo (or the LevelInfo) reads as the LevelInfo.
void clearForeignZones(UModel* model, const std::unordered_set<UObject*>& listed, const UObject* levelInfo) {
    if (!model) return;
    const UClass* zoneInfo = actorClasses().zoneInfo;
    for (auto& zone : model->zones) {
        UObject* actor = zone.zoneActor;
        if (actor && actor != levelInfo && !(listed.count(actor) && zoneInfo && actor->isA(zoneInfo)))
            zone.zoneActor = nullptr;
    }
}

void spawnGame(World& world, const ParsedUrl& parsed) {
    UObject* levelInfo = world.levelInfo;
    UObject*& game = world.game;
    game = readField<UObject*>(levelInfo, offsets::LevelInfo::Game);
    // Map data may name any object here; only a game is taken as the game.
    if (game && !game->isA(actorClasses().gameInfo)) game = nullptr;
    if (game || world.netMode == NetMode::Client) {
        writeField(levelInfo, offsets::LevelInfo::Game, game);
        return;
    }
    const UClass* gameInfoClass = actorClasses().gameInfo;
    std::string gameName = vc::urlOption(parsed, "Game");
    UClass* gameClass = findClassDerivedFrom(gameName, gameInfoClass);
    if (!gameClass) {
        auto* defaultType =
            dynamic_cast<UClass*>(readField<UObject*>(levelInfo, offsets::LevelInfo::DefaultGameType));
        if (defaultType && defaultType->isChildOf(gameInfoClass)) gameClass = defaultType;
    }
    if (!gameClass) {
        gameName = config::gameIni().get("Engine.Engine", "DefaultGame").value_or("Gorvane.DeathMatchPlus");
        gameClass = findClassDerivedFrom(gameName, gameInfoClass);
    }
    objects::flushLoadQueue();
    if (gameClass)
        game =
            world.spawnActor(gameClass, nullptr, Name(), Vector{}, Rotator{}, nullptr, true, nullptr, false);
    writeField(levelInfo, offsets::LevelInfo::Game, game);
    // The world runs on without a game, but nobody can log in: say why.
    if (!gameClass)
        std::fprintf(stderr, "warning: game class %s not found\n", gameName.c_str());
    else if (!game)
        std::fprintf(stderr, "warning: game %s could not be spawned\n", gameClass->pathName().c_str());
}

void beginPlay(World& world, const std::string& options) {
    UObject* levelInfo = world.levelInfo;
    UObject* game = world.game;
    writeBoolField(levelInfo, offsets::LevelInfo::bBegunPlay, true);
    writeBoolField(levelInfo, offsets::LevelInfo::bStartup, true);
    if (game) ScriptCall::forEvent(game, Name("InitGame")).addString(options).addString("").invoke();
    forEachLiveActor(world, [](UObject* actor) { raiseEvent(actor, "PreBeginPlay"); });
    forEachLiveActor(world, [](UObject* actor) { raiseEvent(actor, "BeginPlay"); });
    forEachLiveActor(world, [&world, levelInfo](UObject* actor) {
        const PointRegion region{levelInfo, -1, 0};
        writeField(actor, offsets::Actor::Region, region);
        // bIsPawn is editable: only a pawn has the pawn region fields.
        if (readBoolField(actor, offsets::Actor::bIsPawn) && actor->isA(actorClasses().pawn)) {
            writeField(actor, offsets::Pawn::FootRegion, region);
            writeField(actor, offsets::Pawn::HeadRegion, region);
        }
        world.updateZone(actor, readField<Vector>(actor, offsets::Actor::Location), true);
    });
    forEachLiveActor(world, [](UObject* actor) { raiseEvent(actor, "PostBeginPlay"); });
    forEachLiveActor(world, [](UObject* actor) { raiseEvent(actor, "SetInitialState"); });
    forEachLiveActor(world, [](UObject* actor) { beginPlayBase(actor); });
    writeBoolField(levelInfo, offsets::LevelInfo::bStartup, false);
}

void startServerExtras(World& world) {
    const ConfigFile& gameIni = config::gameIni();
    const std::string section = gameIni.get("Engine.Engine", "GameEngine").value_or("Engine.GameEngine");
    for (const std::string& package : gameIni.getAll(section, "ServerPackages")) {
        try {
            objects::loadPackageLinker(Name(package));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "warning: server package %s cannot be read: %s\n", package.c_str(),
                         error.what());
        }
    }
    for (const std::string& line : gameIni.getAll(section, "ServerActors")) {
        std::istringstream words(line);
        std::string className;
        if (!(words >> className) || className.find("UdpServerUplink") != std::string::npos) continue;
        UClass* cls = findClassQuietly(className);
        UObject* actor =
            cls ? world.spawnActor(cls, nullptr, Name(), Vector{}, Rotator{}, nullptr, true, nullptr, false)
                : nullptr;
        if (actor && !actor->pendingKill && actor->values) assignServerActorProperties(actor, words);
    }
}

void createViewport(World& world) {
    UObject* transient = objects::findOrCreatePackage(Name("Transient"));
    UObject*& viewport = world.viewport;
    viewport = objects::constructObject(actorClasses().viewport, transient, Name("Viewport0"), 0);
    const std::string consoleName =
        config::gameIni().get("Engine.Engine", "Console").value_or("Engine.Console");
    // Only a console has the field the viewport link is written to.
    UClass* consoleClass = findClassDerivedFrom(consoleName, findClassQuietly("Engine.Console"));
    if (!viewport || !consoleClass) return;
    UObject* console = objects::constructObject(consoleClass, transient, Name(), 0);
    writeField(console, offsets::Console::Viewport, viewport);
    writeField(viewport, offsets::Player::Console, console);
}

bool logIn(World& world, const ParsedUrl& parsed, const std::string& options, UClass* playerClass) {
    UObject* game = world.game;
    UObject* viewport = world.viewport;
    ScriptCall login = ScriptCall::forEvent(game, Name("Login"));
    login.addString(parsed.portal).addString(options).addString("").addObject(playerClass).invoke();
    // A game package may declare Login with any signature: its result is a
    // pawn only when declared an object and naming a live, listed player pawn.
    const std::optional<UObject*> returned = login.returnAs<UObject*>();
    UObject* pawn = returned.value_or(nullptr);
    const char* refusal = nullptr;
    if (login.valid() && !returned)
        refusal = "does not return an object";
    else if (pawn && (!pawn->isA(actorClasses().playerPawn) || isDeletedActor(pawn) ||
                      std::find(world.actors.begin(), world.actors.end(), pawn) == world.actors.end()))
        refusal = "returned no live player pawn";
    if (refusal) {
        std::fprintf(stderr, "warning: login failed: Login of %s %s\n", game->objectClass->pathName().c_str(),
                     refusal);
        return false;
    }
    if (!pawn) {
        const std::optional<std::string> error = login.paramAs<std::string>(2);
        if (login.valid() && !error)
            std::fprintf(stderr, "warning: login failed: Login of %s has no text for its error\n",
                         game->objectClass->pathName().c_str());
        else
            std::fprintf(stderr, "login failed: %s\n", error ? error->c_str() : "");
        return false;
    }

    // A killed pawn shares its class's zeroed block, which must stay untouched.
    auto* oldPawn = readField<UObject*>(viewport, offsets::Player::Actor);
    if (oldPawn && !oldPawn->pendingKill) writeField<UObject*>(oldPawn, offsets::PlayerPawn::Player, nullptr);
    writeField(pawn, offsets::PlayerPawn::Player, viewport);
    writeField(viewport, offsets::Player::Actor, pawn);
    world.localPlayer = pawn;
    // Played on this machine: with a remote role of autonomous proxy (a player
    // class's default) the tick would take it for a remote client's pawn and
    // give it no input.
    writeField(pawn, offsets::Actor::Role, ActorRole::Authority);
    writeField(pawn, offsets::Actor::RemoteRole, ActorRole::SimulatedProxy);

    raiseEvent(pawn, "Possess");
    raiseEvent(pawn, "TravelPreAccept");
    const std::vector<UObject*> travellers = world.restoreTravellers(pawn);
    for (auto it = travellers.rbegin(); it != travellers.rend(); ++it)
        raiseEvent(*it, "TravelPreAccept");
    raiseActorEvent(game, "AcceptInventory", pawn);
    for (auto it = travellers.rbegin(); it != travellers.rend(); ++it)
        raiseEvent(*it, "TravelPostAccept");
    raiseEvent(pawn, "TravelPostAccept");
    raiseActorEvent(game, "PostLogin", pawn);
    return true;
}

} // namespace

bool World::loadMap(const std::string& urlText) {
    ParsedUrl parsed = parseUrl(urlText);

    // The [DefaultPlayer] keys the URL does not give, in file order.
    std::vector<std::string> defaults;
    for (const ConfigFile::Entry& entry : config::userIni().sectionEntries("DefaultPlayer")) {
        bool given = false;
        for (const std::string& option : parsed.options)
            given = given || sameOptionKey(entry.key, option);
        if (!given) defaults.push_back(entry.key + "=" + entry.value);
    }
    parsed.options.insert(parsed.options.end(), defaults.begin(), defaults.end());
    const std::string options = joinUrlOptions(parsed);

    // The map text is a package name, looked up in the package path map only.
    try {
        Linker* linker = parsed.map.empty() ? nullptr : objects::loadPackageLinker(Name(parsed.map));
        if (!linker) {
            std::fprintf(stderr, "map not found: %s\n", parsed.map.c_str());
            return false;
        }
        const int32_t exportIndex = linker->findExport(Name("MyLevel"), Name("Level"), "");
        level = exportIndex > 0 ? dynamic_cast<ULevel*>(linker->objectAt(exportIndex)) : nullptr;
        if (!level) {
            std::fprintf(stderr, "no level in %s\n", parsed.map.c_str());
            return false;
        }
        objects::ensureLoaded(level);
        objects::flushLoadQueue();
    } catch (const std::exception& error) {
        level = nullptr;
        std::fprintf(stderr, "map %s cannot be read: %s\n", parsed.map.c_str(), error.what());
        return false;
    }

    if (hasTravelInfo) level->travelInfo = travelInfo;
    url = urlText;

    // Null entries survive only in the first two places. An entry that is no
    // actor counts as null: the world reads actor fields of every entry. So
    // does a second entry of one actor, which a client would otherwise delete
    // while keeping it (even the LevelInfo).
    const UClass* actorClass = actorClasses().actor;
    actors.clear();
    std::unordered_set<UObject*> listed;
    for (UObject* actor : level->actors) {
        if (actor && (!actor->isA(actorClass) || !listed.insert(actor).second)) actor = nullptr;
        if (actor || actors.size() <= 1) actors.push_back(actor);
    }
    level->actors = actors;
    clearUntrustedReferences(actors, listed);
    clearForeignZones(level->model, listed, actors.empty() ? nullptr : actors[0]);
    collisionHash.clear();
    collisionHash.syncAll(actors);

    levelInfo = actors.empty() ? nullptr : actors[0];
    if (levelInfo && !levelInfo->isA(actorClasses().levelInfo)) {
        std::fprintf(stderr, "no level info in %s\n", parsed.map.c_str());
        levelInfo = nullptr;
    }
    if (!levelInfo) return false;
    levelTime = 0.0f;
    writeField(levelInfo, offsets::LevelInfo::NetMode, uint8_t(netMode));

    // A client gets its dynamic actors from the server.
    if (netMode == NetMode::Client && actors.size() > 1) {
        for (size_t i = 1; i < actors.size(); ++i) {
            UObject* actor = actors[i];
            if (!actor) continue;
            if (isStaticOrNoDelete(actor)) {
                swapRoles(actor);
                continue;
            }
            actors[i] = nullptr;
            writeBoolField(actor, offsets::Actor::bDeleteMe, true);
            objects::markPendingKill(actor);
            deletedActors.push_back(actor);
            collisionHash.removeActor(actor);
            purgePending = true;
        }
        swapRoles(levelInfo);
        if (purgePending) purgeDeletedReferences();
    }

    const bool begunPlay = readBoolField(levelInfo, offsets::LevelInfo::bBegunPlay);
    for (UObject* actor : actors) {
        if (!actor) continue;
        writeField<UObject*>(actor, offsets::Actor::XLevel, level);
        writeField(actor, offsets::Actor::Level, levelInfo);
        if (!begunPlay)
            for (int32_t slot = 0; slot < 4; ++slot)
                writeField<UObject*>(actor, offsets::Actor::Touching, nullptr, slot);
    }
    writeField(levelInfo, offsets::LevelInfo::TimeSeconds, levelTime);
    writeField(levelInfo, offsets::LevelInfo::ComputerName, upperCaseHostName());
    writeField(levelInfo, offsets::LevelInfo::EngineVersion, std::string("436"));
    writeField(levelInfo, offsets::LevelInfo::MinNetVersion, std::string("432"));
    writeBoolField(levelInfo, offsets::LevelInfo::bHighDetailMode, true);

    spawnGame(*this, parsed);

    if (!begunPlay) beginPlay(*this, options);
    for (size_t i = 0; i < actors.size(); ++i) {
        UObject* actor = actors[i];
        if (actor && !actor->pendingKill) raiseEvent(actor, "PostPostBeginPlay");
    }

    // Static actors first, so that the world step starts behind them.
    if (actors.size() > 2) {
        std::vector<UObject*> ordered{actors[0], actors[1]};
        for (size_t i = 2; i < actors.size(); ++i)
            if (actors[i] && readBoolField(actors[i], offsets::Actor::bStatic)) ordered.push_back(actors[i]);
        firstTickIndex = ordered.size();
        for (size_t i = 2; i < actors.size(); ++i)
            if (actors[i] && !readBoolField(actors[i], offsets::Actor::bStatic)) ordered.push_back(actors[i]);
        actors = std::move(ordered);
    } else {
        firstTickIndex = actors.size();
    }
    level->actors = actors;
    collisionHash.syncAll(actors);

    if (game) raiseEvent(game, "DetailChange");

    // Objects made from here on are the first the purge scans.
    newObjects.clear();
    scannedObjectCount = objects::allObjects().size();

    if (netMode == NetMode::DedicatedServer || netMode == NetMode::ListenServer) startServerExtras(*this);

    const UClass* playerPawnClass = actorClasses().playerPawn;
    UClass* playerClass = findClassDerivedFrom(vc::urlOption(parsed, "Class"), playerPawnClass);
    if (!playerClass)
        playerClass = findClassDerivedFrom(
            config::userIni().get("DefaultPlayer", "Class").value_or("Gorvane.TMale1"), playerPawnClass);
    objects::flushLoadQueue();
    if (netMode == NetMode::DedicatedServer) return true;

    if (!viewport) createViewport(*this);
    if (!game || !playerClass) return true;
    return logIn(*this, parsed, options, playerClass);
}

} // namespace vc
