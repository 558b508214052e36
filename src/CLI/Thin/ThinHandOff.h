#pragma once

// The small obrisk-devices and mcp speak the control wire and nothing more. What needs more (the
// installer, the performance capture and watch, the character rules of a long owner name) goes to
// the full program beside them, which takes over the process with the same arguments, streams and
// environment, so its words, messages and exit status are the ones a person sees.
//
//   if (ThinHandOff::ownerNeedsFullRules()) return ThinHandOff::replaceWith("mcp-full", argv);

#include <string_view>

namespace obrisk::ThinHandOff {

// The full programs of the small ones.
constexpr std::string_view fullCommandLine = "obrisk-devices-full";
constexpr std::string_view fullToolServer = "mcp-full";

// Whether OBRISK_DEVICES_OWNER is too long to keep whole without the character rules.
bool ownerNeedsFullRules();

// Replaces this process with the program `name` from this program's own folder, given `argv` (the
// program name first). Returns only when that fails: prints why and answers exit status 1.
int replaceWith(std::string_view name, char** argv);

} // namespace obrisk::ThinHandOff
