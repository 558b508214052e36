// Request input: one JSON text from the argument after the command word or from
// standard input, bounded in size before it is parsed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "json.h"

namespace obrisk::perfprobe {

constexpr std::size_t kRequestLimit = 131072;
constexpr std::size_t kOpenFilesLimit = 4194304;
constexpr std::size_t kMeasurementLimit = 33554432;

// The words after the command word.
using Arguments = std::vector<std::string>;

// The request text: the single argument, or standard input read to its end but never
// more than limit + 1 bytes.
std::string requestText(const Arguments& rest, std::size_t limit);

// Reads and maps one request.
template <class T, class Map>
T input(const Arguments& rest, Map&& map, std::size_t limit = kRequestLimit) {
    return json::read<T>(requestText(rest, limit), std::forward<Map>(map));
}

// The system's description of an error number as the reader reports failed calls.
std::string osError(int error);

} // namespace obrisk::perfprobe
