#pragma once

#include <cstdint>

namespace vc {

// The values of an actor's Role and RemoteRole bytes.
namespace ActorRole {
inline constexpr uint8_t None = 0;
inline constexpr uint8_t DumbProxy = 1;
inline constexpr uint8_t SimulatedProxy = 2;
inline constexpr uint8_t AutonomousProxy = 3;
inline constexpr uint8_t Authority = 4;
} // namespace ActorRole

} // namespace vc
