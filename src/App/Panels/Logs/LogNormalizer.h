#pragma once

// The key of a device log message under which lines that differ only in numbers, hexadecimal
// literals and UUIDs compare equal: repeats collapse and "hide lines like this" matches on it.
//
//   LogNormalizer::normalize("pid 412 exited at 0x7f3a")   // "pid # exited at 0x#"
//   LogNormalizer::normalize("id=deadbeef-cafe-babe-f00d-facefeedbead")   // "id={uuid}"
//
// Only ASCII bytes are replaced, so every multi-byte character passes unchanged. Pure; any thread.
// Light header: standard library only.

#include <string>
#include <string_view>

namespace obrisk::LogNormalizer {

std::string normalize(std::string_view message);

} // namespace obrisk::LogNormalizer
