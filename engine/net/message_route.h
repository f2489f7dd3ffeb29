/*
 * Maps a message's kind byte and its connection's state to a handler, without touching the message
 * or keeping state. Hello and Login go only to a server, MapURL, Failure and ActorClose only to a
 * client, and the rest to both.
 */
#pragma once

// Which handler takes a message: by its side, its first byte and the state of
// its connection. Messages no row admits are ignored whole.

#include "engine/net/message.h"

#include <cstdint>

namespace vc::net {

enum class MessageRoute : uint8_t {
    Ignored,
    Hello,
    Login,
    MapURL,
    Failure,
    ObjectName,
    Actor,
    ActorClose,
    RemoteCall,
};

constexpr MessageRoute routeMessage(bool isServer, uint8_t kind, bool helloReceived, bool loggedIn,
                                    bool hasWorld) {
    const bool playing = loggedIn && hasWorld;
    switch (MessageKind(kind)) {
    case MessageKind::Hello:
        return isServer ? MessageRoute::Hello : MessageRoute::Ignored;
    case MessageKind::Login:
        // A Login before Hello, without a world or after a successful login is ignored, so a
        // repeat cannot log in twice.
        return isServer && helloReceived && !loggedIn && hasWorld ? MessageRoute::Login : MessageRoute::Ignored;
    case MessageKind::MapURL:
        return isServer ? MessageRoute::Ignored : MessageRoute::MapURL;
    case MessageKind::Failure:
        return isServer ? MessageRoute::Ignored : MessageRoute::Failure;
    case MessageKind::ObjectName:
        return playing ? MessageRoute::ObjectName : MessageRoute::Ignored;
    case MessageKind::Actor:
        return playing ? MessageRoute::Actor : MessageRoute::Ignored;
    case MessageKind::ActorClose:
        return playing && !isServer ? MessageRoute::ActorClose : MessageRoute::Ignored;
    case MessageKind::RemoteCall:
        return playing ? MessageRoute::RemoteCall : MessageRoute::Ignored;
    }
    // Reached by bytes that name no kind, such as 0 or 9, since the cast accepts any byte value.
    return MessageRoute::Ignored;
}

} // namespace vc::net
