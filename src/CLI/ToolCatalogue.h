#pragma once

// The tool catalogue as the command-line programs carry it, written at build time from the
// catalogue itself: the names in catalogue order and the listings an agent is given. Reading it
// builds nothing.
//
//   if (!ToolCatalogue::isTool("device_tap")) ...
//   JSONValue tools = ToolCatalogue::mcpList();

#include "Runtime/JSONValue.h"

#include <span>
#include <string_view>

namespace obrisk::ToolCatalogue {

// Every tool name, in catalogue order.
extern const std::span<const std::string_view> names;
// The listing of all tools and that of the core profile: [{name, description, inputSchema}] as
// compact JSON.
extern const std::string_view allListing;
extern const std::string_view coreListing;

bool isTool(std::string_view name);

// The listing for the profile in OBRISK_DEVICES_TOOLS, read afresh on each call: the core tools
// for "core" (exactly), all tools otherwise.
JSONValue mcpList();

} // namespace obrisk::ToolCatalogue
