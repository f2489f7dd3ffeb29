#pragma once

// Native hooks on the game's menu classes (registerMenuHooks, declared in
// engine/natives/actor_natives.h, registers each on exactly its class): the
// multiplayer menu's entries, and a server browser of three pages whose last
// one connects to a typed address.
namespace vc {

class UObject;
struct Frame;

// UMenuMultiplayerMenu.Created: after the game's own, the browser entry
// becomes "&Server Browser" and the LAN, open-location and patch entries go.
void hookUMenuMultiplayerMenuCreated(UObject* menu, Frame& frame, void* result);
// VCMultiplayerMenu.Created: after the game's own, trailing "-" items go.
void hookVCMultiplayerMenuCreated(UObject* menu, Frame& frame, void* result);
// UBrowserMainClientWindow.Created, in place of the game's own: the local
// network list, favourites and a direct-connect page.
void hookUBrowserMainClientWindowCreated(UObject* window, Frame& frame, void* result);
// UWindowDialogClientWindow.Notify: after the game's own, Enter or Connect
// on the direct-connect page opens the address and records it.
void hookUWindowDialogClientWindowNotify(UObject* window, Frame& frame, void* result);

} // namespace vc
