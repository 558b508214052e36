#pragma once

#include "DeviceControl/Catalogue/ControlTool.h"
#include "Runtime/JSONValue.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

// The fixed catalogue of control tools. Every member is built once, on first
// use, and never changes afterwards, so any thread may read it without locking.
// The texts and schemas are what agents learn the tools from: they are part of
// the external interface and must not drift.
namespace ControlTools {

// Argument name -> schema. Uniting maps keeps the entry that came first.
using Arguments = JSONObject;
using Names = std::vector<std::string>;

// Leaf schemas.
JSONValue text(std::string_view description);
JSONValue number(std::string_view description);
JSONValue flag(std::string_view description);
// An enumeration of strings (not a JSON Schema alternative).
JSONValue oneOf(const Names& values, std::string_view description);
const JSONValue& bareText();
const JSONValue& bareNumber();

// An object schema: `additionalProperties` false when strict, `required` only when non-empty.
JSONValue schema(const Arguments& properties, const Names& required, bool strict);
// device + own, strict: tools that only read or take no settle option.
JSONValue reading(const Arguments& own, const Names& required = {});
// device + settle + own, open: tools that act on the device.
JSONValue acting(const Arguments& own, const Names& required = {});
// The union of argument maps, left to right; a key already present wins.
template <class... Maps>
Arguments unite(const Arguments& first, const Maps&... rest) {
    Arguments result = first;
    (result.insert(rest.begin(), rest.end()), ...);
    return result;
}

// Shared argument groups.
const Arguments& device();
const Arguments& settle();
const Arguments& target();
const Arguments& ocrOptions();
const Arguments& textQuery();
const Arguments& page();
const Arguments& cursor();
// The complete selector schema, used under `selector`, `until`, `within`.
const JSONValue& selector();

// The ten lists, in the order `all` joins them.
const std::vector<ControlTool>& lifecycle();
const std::vector<ControlTool>& screenAndTree();
const std::vector<ControlTool>& ocr();
const std::vector<ControlTool>& input();
const std::vector<ControlTool>& apps();
const std::vector<ControlTool>& state();
const std::vector<ControlTool>& conditions();
const std::vector<ControlTool>& agentVerbs();
const std::vector<ControlTool>& utilities();
const std::vector<ControlTool>& web();

// All 86 tools in catalogue order.
const std::vector<ControlTool>& all();
// Every tool name: what counts as a tool for the router, capabilities, pairs and the command line.
const std::set<std::string, std::less<>>& names();
// The tool with that name, or null.
const ControlTool* find(std::string_view name);

// The listing for an agent: [{name, description, inputSchema}] in catalogue order.
// The profile "core" (exactly) keeps only the 15 core tools; anything else lists all.
JSONValue list(std::optional<std::string_view> profile);
// `list` for the profile in OBRISK_DEVICES_TOOLS, read afresh on each call
// (the stdio tool server's listing).
JSONValue mcpList();

} // namespace ControlTools

} // namespace obrisk
