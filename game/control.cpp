/*
 * Buffers bytes from standard input, cuts them into lines and turns the first word of a line into
 * an action on the client or the world. readControlLines fills pendingInput and hands it to
 * cutControlLines; the lines it returns go to runClientCommand, which handles the window's own
 * verbs and passes the rest to runWorldCommand when there is a world. World verbs look up pawns by
 * player name and actors by class name anew for each command, so no actor pointer is kept from one
 * line to the next. pendingInput and inputOpen are the only file-level state.
 */
#include "game/control.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/natives/console_command.h"
#include "engine/natives/input_bindings.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/script_call.h"
#include "engine/world/actor_classes.h"
#include "engine/world/actor_relations.h"
#include "engine/world/world.h"
#include "game/game.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace {

// What standard input delivered and no line has taken yet, and whether it
// may still deliver more; both live as long as the process.
std::string pendingInput;
bool inputOpen = true;

// Compares against the six ASCII blanks directly, so the result does not depend on the locale and
// a negative char needs no cast, as it would for std::isspace.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The whitespace-separated words of the text.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at]))
            ++at;
        const size_t start = at;
        while (at < text.size() && !isBlank(text[at]))
            ++at;
        // Trailing blanks leave start at the end of the text, so no empty word is stored: "  a b "
        // gives "a" and "b".
        if (at > start) found.emplace_back(text.substr(start, at - start));
    }
    return found;
}

// A number field of place and face: false when the word does not start with
// a number (the field then reads as 0 and the fields after it are not read).
bool readUnsigned(const std::string& word, unsigned long& value) {
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // otherwise be taken for this word's.
    errno = 0;
    const unsigned long read = std::strtoul(word.c_str(), &end, 10);
    // Only a word without a leading number fails; "12abc" reads as 12. A number too large becomes
    // the largest unsigned long, which as an index is past the end of the target list.
    if (end == word.c_str()) return false;
    value = errno == ERANGE ? ~0ul : read;
    return true;
}
bool readFloat(const std::string& word, float& value) {
    char* end = nullptr;
    const float read = std::strtof(word.c_str(), &end);
    // On failure value stays as it was, so the callers set the 0 themselves.
    if (end == word.c_str()) return false;
    value = read;
    return true;
}

// An angle in turn units (65536 a turn) from radians, truncated toward zero;
// 0 for a value that is no number.
int32_t turnUnits(double radians) {
    // Pi radians are half a turn, 32768 units, so pi/2 gives 16384 and -pi/2 gives -16384.
    const double units = radians * 32768.0 / std::numbers::pi;
    // The test comes before the cast because converting NaN or infinity to an integer is
    // undefined. The atan2 results passed in lie within half a turn either way, so they fit.
    return std::isfinite(units) ? int32_t(units) : 0;
}

// Filters null and deleted entries out of world.actors before the loops read any field of them.
bool isLive(const vc::UObject* actor) {
    return actor && !vc::isDeletedActor(actor);
}

std::string playerNameOf(const vc::UObject* pawn) {
    const auto* info = vc::readField<vc::UObject*>(pawn, vc::offsets::Pawn::PlayerReplicationInfo);
    return info ? vc::readField<std::string>(info, vc::offsets::PlayerReplicationInfo::PlayerName) : "?";
}

void printPlayers(vc::World& world) {
    const vc::UClass* playerPawn = vc::actorClasses().playerPawn;
    if (!playerPawn) return;
    for (size_t i = 0; i < world.actors.size(); ++i) {
        vc::UObject* actor = world.actors[i];
        if (!isLive(actor) || !actor->isA(playerPawn)) continue;
        const vc::Vector at = vc::readField<vc::Vector>(actor, vc::offsets::Actor::Location);
        const vc::Name state = actor->stateName();
        std::printf("pawn %s name %s role %d at %.1f %.1f %.1f health %d state %s\n",
                    actor->objectClass->name.c_str(), playerNameOf(actor).c_str(),
                    int(vc::readField<uint8_t>(actor, vc::offsets::Actor::Role)), double(at.X), double(at.Y),
                    double(at.Z), vc::readField<int32_t>(actor, vc::offsets::Pawn::Health),
                    state == vc::Name() ? "None" : state.c_str());
    }
}

} // namespace

void cutControlLines(std::string& pending, std::vector<std::string>& lines) {
    // One erase at the end, so many buffered lines cost one pass.
    size_t start = 0;
    // start is the first byte not yet taken. With "ab\ncd\nef" the line feeds at 2 and 5 give "ab"
    // and "cd", start ends at 6, and the erase leaves "ef" for the next call.
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        if (end - start <= kMaxControlLine)
            lines.emplace_back(pending, start, end - start);
        else
            std::fprintf(stderr, "control line longer than %zu bytes dropped\n", kMaxControlLine);
        start = end + 1;
    }
    pending.erase(0, start);
    // A writer that never sends a line feed must not grow the buffer without
    // end: one byte past the limit marks the line as too long until it ends.
    if (pending.size() > kMaxControlLine) pending.resize(kMaxControlLine + 1);
}

std::vector<std::string> readControlLines() {
    // Bounded per call, so an endless writer (a device, a fast pipe) cannot
    // hold up the frame.
    size_t taken = 0;
    // The limit is tested before each read, so one call can pass it by less than one buffer. Bytes
    // beyond that wait in the pipe for the next frame.
    while (inputOpen && taken < 4 * kMaxControlLine) {
        // select overwrites the set it is given, so the set is built again on every pass.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(0, &readable);
        // A zero timeout makes select report at once instead of waiting for input.
        timeval none{};
        const int ready = select(1, &readable, nullptr, nullptr, &none);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[512];
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A result of 0 is end of file. Lines that were already buffered are still cut and
        // returned below.
        if (got <= 0) {
            inputOpen = false;
            break;
        }
        pendingInput.append(buffer, size_t(got));
        taken += size_t(got);
    }
    std::vector<std::string> lines;
    cutControlLines(pendingInput, lines);
    return lines;
}

// Both parts are views into the caller's text and must not outlive it. Only the first space is
// removed, so "type  hi" keeps one space in front of "hi", which matters for typed text.
ControlLine splitControlLine(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return {line, {}};
    return {line.substr(0, space), line.substr(space + 1)};
}

std::vector<vc::UObject*> actorsOfClass(vc::World& world, std::string_view className) {
    std::vector<vc::UObject*> found;
    // A name no object carries names no class: nothing is interned for it.
    const vc::Name name = vc::findName(className);
    if (name == vc::Name()) return found;
    // The result keeps the order of world.actors; the index given to place and face counts in this
    // order from 0.
    for (size_t i = 0; i < world.actors.size(); ++i) {
        vc::UObject* actor = world.actors[i];
        if (isLive(actor) && actor->isAName(name)) found.push_back(actor);
    }
    return found;
}

vc::UObject* findPawnByName(vc::World& world, std::string_view playerName) {
    const vc::UClass* playerPawn = vc::actorClasses().playerPawn;
    if (!playerPawn) return nullptr;
    for (size_t i = 0; i < world.actors.size(); ++i) {
        vc::UObject* actor = world.actors[i];
        if (!isLive(actor) || !actor->isA(playerPawn)) continue;
        const auto* info = vc::readField<vc::UObject*>(actor, vc::offsets::Pawn::PlayerReplicationInfo);
        // Pawns without replication info are skipped, so the "?" that printPlayers shows for them
        // cannot be used to find them.
        if (info && vc::readField<std::string>(info, vc::offsets::PlayerReplicationInfo::PlayerName) == playerName)
            return actor;
    }
    return nullptr;
}

void dumpActor(vc::World& world, std::string_view rest) {
    const std::vector<std::string> fields = words(rest);
    if (fields.empty()) return;
    for (vc::UObject* actor : actorsOfClass(world, fields[0])) {
        std::string line = "actor " + actor->objectClass->name.toString();
        for (size_t i = 1; i < fields.size(); ++i) {
            const vc::Name name = vc::findName(fields[i]);
            vc::UProperty* property = name == vc::Name() ? nullptr : actor->objectClass->findProperty(name);
            // An unknown property is left out of the line without an error, so a reader has to
            // match values by their name and not by position.
            if (!property) continue;
            // The offset counts from the start of the actor's value block.
            line += " " + fields[i] + "=" + property->exportText(actor->values + property->offset);
        }
        std::printf("%s\n", line.c_str());
    }
}

void placePawn(vc::UObject* pawn, const vc::Vector& point) {
    namespace o = vc::offsets;
    const vc::Vector at = vc::readField<vc::Vector>(pawn, o::Actor::Location);
    const double dx = double(point.X) - double(at.X);
    const double dy = double(point.Y) - double(at.Y);
    // Height is measured from the pawn's eyes, not from its location, so the pitch aims the view
    // itself at the point.
    const double dz = double(point.Z) - (double(vc::readField<float>(pawn, o::Pawn::BaseEyeHeight)) + double(at.Z));
    // The pitch is wrapped into 0 to 65535: looking down by an eighth of a turn is -8192 and
    // becomes 57344. The yaw keeps its sign.
    const vc::Rotator view{int32_t(uint32_t(turnUnits(std::atan2(dz, std::sqrt(dx * dx + dy * dy)))) & 0xFFFFu),
                           turnUnits(std::atan2(dy, dx)), 0};
    vc::writeField(pawn, o::Pawn::ViewRotation, view);
    vc::writeField(pawn, o::Actor::Velocity, vc::Vector{});
    vc::ScriptCall::forEvent(pawn, vc::Name("ClientSetLocation")).addVector(at).addRotator(view).invoke();
    // Read again because the script event may have changed the location, so the printed position
    // is the actual one.
    const vc::Vector now = vc::readField<vc::Vector>(pawn, o::Actor::Location);
    std::printf("placed at %.1f %.1f %.1f\n", double(now.X), double(now.Y), double(now.Z));
}

void controlPlace(vc::World& world, std::string_view rest, bool place) {
    const std::vector<std::string> fields = words(rest);
    unsigned long index = 0;
    float distance = 70.0f;
    float height = 0.0f;
    // Each number field is read only while the ones before it were numbers.
    if (fields.size() > 2 && !readUnsigned(fields[2], index)) {
        // A bad number ends the chain: with "x 100 20" as the number fields, index is 0 while
        // distance keeps 70 and height keeps 0.
        index = 0;
    } else if (fields.size() > 3 && !readFloat(fields[3], distance)) {
        distance = 0.0f;
    } else if (fields.size() > 4 && !readFloat(fields[4], height)) {
        height = 0.0f;
    }

    vc::UObject* pawn = fields.size() > 0 ? findPawnByName(world, fields[0]) : nullptr;
    const std::vector<vc::UObject*> targets =
        fields.size() > 1 ? actorsOfClass(world, fields[1]) : std::vector<vc::UObject*>{};
    // The index test also covers a missing class word or a class without live actors, since 0 >= 0
    // fails too.
    if (!pawn || index >= targets.size()) {
        std::printf("place failed\n");
        return;
    }
    const vc::Vector base = vc::readField<vc::Vector>(targets[index], vc::offsets::Actor::Location);

    if (place) {
        bool taken = false;
        // Tries eight directions, 45 degrees apart, on three levels 40 units apart. For i = 10 the
        // angle is 90 degrees and the spot is 40 units above the target.
        for (int i = 0; i < 24 && !taken; ++i) {
            const double angle = double(i % 8) * std::numbers::pi / 4.0;
            const vc::Vector spot{float(double(base.X) + std::cos(angle) * double(distance)),
                                  float(double(base.Y) + std::sin(angle) * double(distance)),
                                  base.Z + float(i / 8) * 40.0f};
            if (world.isLineClear(spot, base) && world.placeActor(pawn, spot, true, false)) {
                world.placeActor(pawn, spot, false, false);
                taken = true;
            }
        }
        if (!taken) {
            std::printf("place failed\n");
            return;
        }
    }
    // The height shifts only the point looked at, not where the pawn stands. For face this is the
    // only step.
    placePawn(pawn, {base.X, base.Y, base.Z + height});
}

void controlGive(vc::World& world, std::string_view rest) {
    const std::vector<std::string> fields = words(rest);
    vc::UObject* pawn = fields.size() > 0 ? findPawnByName(world, fields[0]) : nullptr;
    // Each lookup runs only if the one before succeeded, so a missing word, player or class ends
    // in the single failure answer below.
    vc::UClass* cls = pawn && fields.size() > 1 ? vc::objects::findClass(fields[1]) : nullptr;
    vc::UObject* item =
        cls ? world.spawnActor(cls, nullptr, vc::Name(), vc::readField<vc::Vector>(pawn, vc::offsets::Actor::Location),
                               vc::Rotator{}, nullptr, true)
            : nullptr;
    if (!item) {
        std::printf("give failed\n");
        return;
    }
    vc::ScriptCall::forEvent(item, vc::Name("Touch")).addObject(pawn).invoke();
    // The Touch event may already have destroyed the item, so only one that is still live is
    // removed.
    if (isLive(item)) world.destroyActor(item);
    std::printf("gave %s %s\n", fields[0].c_str(), fields[1].c_str());
}

void runWorldCommand(vc::World& world, std::string_view verb, std::string_view rest) {
    if (verb == "players") {
        printPlayers(world);
    } else if (verb == "dump") {
        dumpActor(world, rest);
    } else if (verb == "place") {
        controlPlace(world, rest, true);
    } else if (verb == "face") {
        controlPlace(world, rest, false);
    } else if (verb == "give") {
        controlGive(world, rest);
    }
}

void runClientCommand(Game& game, std::string_view line) {
    const auto [verb, rest] = splitControlLine(line);
    vc::World* world = game.world.get();
    if (verb == "press" || verb == "release") {
        // A result of 0 means the name is no known key, and no event is sent.
        if (const uint8_t key = vc::keyByName(rest)) game.buttonEvent(key, verb == "press");
    } else if (verb == "type") {
        // The cast to uint8_t keeps bytes above 127 from turning into negative codes.
        for (const char c : rest)
            game.typeEvent(uint8_t(c));
    } else if (verb == "mouse") {
        const std::vector<std::string> fields = words(rest);
        float x = 0.0f;
        float y = 0.0f;
        if (fields.size() > 0 && !readFloat(fields[0], x)) x = 0.0f;
        else if (fields.size() > 1 && !readFloat(fields[1], y)) y = 0.0f;
        game.axisEvent(228, x);
        // The second number changes sign: "mouse 3 5" sends 3 and -5.
        game.axisEvent(229, -y);
    } else if (verb == "exec") {
        const std::string output = vc::execConsoleCommand(world ? world->localPlayer : nullptr, rest);
        if (!output.empty()) std::printf("%s\n", output.c_str());
    } else if (verb == "shot") {
        // Only the path is noted here. runFrame writes pending shots before it runs commands, so
        // this one shows the following frame, and a second shot command in the same frame replaces
        // it.
        game.pendingScreenshot = std::string(rest);
    } else if (verb == "state") {
        if (world && world->localPlayer) {
            namespace o = vc::offsets;
            const vc::UObject* pawn = world->localPlayer;
            const vc::Vector at = vc::readField<vc::Vector>(pawn, o::Actor::Location);
            const vc::Name state = pawn->stateName();
            // The cast wraps the yaw into 0 to 65535, so -16384 prints as 49152.
            std::printf("player at %.1f %.1f %.1f yaw %d state %s health %d\n", double(at.X), double(at.Y),
                        double(at.Z), int(uint16_t(vc::readField<vc::Rotator>(pawn, o::Actor::Rotation).Yaw)),
                        state == vc::Name() ? "None" : state.c_str(), vc::readField<int32_t>(pawn, o::Pawn::Health));
        }
    } else if (world) {
        runWorldCommand(*world, verb, rest);
    }
    // Output to a pipe is fully buffered by default, so without the flush a waiting reader would
    // not see the answer yet.
    std::fflush(stdout);
}
