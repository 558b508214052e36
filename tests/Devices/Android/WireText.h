#pragma once

// Agent control messages as short readable lines for tests:
//   "touch down 0 32768,65535"   (action, pointer, x and y on the wire's 0-65535 scale)
//   "scroll 0,0 120,-4"          (position, then horizontal and vertical steps)
//   "key down 66 0"              (action, Android key code, meta state)
//   "text héllo"

#include "AgentWire/AgentWire.h"

#include <cstdint>
#include <string>

namespace obrisk::testing {

inline std::string wireText(const AgentWire::Bytes& message) {
    auto u16 = [&](std::size_t at) { return message[at] | (message[at + 1] << 8); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    };
    if (message.size() < 3 || u16(1) != static_cast<int>(message.size() - 3)) {
        return "malformed";
    }
    static const char* touchActions[] = {"down", "up", "move", "cancel"};
    switch (static_cast<AgentWire::Type>(message[0])) {
    case AgentWire::Type::touch:
        return std::string("touch ") + touchActions[message[3] & 3] + " " + std::to_string(message[4]) + " " +
               std::to_string(u16(5)) + "," + std::to_string(u16(7)) + (u16(9) == 0xFFFF ? "" : " bad-last");
    case AgentWire::Type::scroll:
        return "scroll " + std::to_string(u16(3)) + "," + std::to_string(u16(5)) + " " +
               std::to_string(static_cast<std::int16_t>(u16(7))) + "," +
               std::to_string(static_cast<std::int16_t>(u16(9)));
    case AgentWire::Type::key:
        return std::string("key ") + (message[3] == 0 ? "down " : "up ") + std::to_string(u32(4)) + " " +
               std::to_string(u32(8));
    case AgentWire::Type::text:
        return "text " + std::string(message.begin() + 3, message.end());
    default:
        return "type " + std::to_string(message[0]);
    }
}

} // namespace obrisk::testing
