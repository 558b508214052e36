#pragma once

// What the text-recognition verbs read from their arguments and the sentences they answer with,
// apart from the session so that every verb reading the picture (the recognition verbs, the text
// wait, the snapshot's picture answer) reads them alike.
//
//   ControlOCROptions options = ControlTextQuery::ocrOptions(args);   // "fast", "accurate", ...
//   std::string query = ControlTextQuery::query(args);                // "query", else "text"
//   ControlTextMatch mode = ControlTextQuery::match(args);            // "contains" by default
//
// Readers throw ControlInvalid (invalidParams) with the argument readers' sentences.

#include "DeviceControl/Protocol/ControlArgs.h"
#include "DeviceControl/Protocol/ControlScreenTypes.h"
#include "DeviceControl/Screen/ControlOCR.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrisk::ControlTextQuery {

// "fast" (false), "accurate" (true), "detectLanguage" (false), then "maxEdge" (16 to 16384) when
// given. "fast" wins over "accurate".
ControlOCROptions ocrOptions(const ControlArgs& args);

// The non-empty string "query" when the key is there at all (null included), else the non-empty
// string "text".
std::string query(const ControlArgs& args);

// "match": "exact" or "contains" (the default when absent or null), case-sensitive.
ControlTextMatch match(const ControlArgs& args);

// The prompt warning for text read from the picture: the blocks as a throwaway tree of generation 0
// (never published) given to the alert finder.
std::optional<std::string> alertWarning(const ControlOCRResult& result);

// Where a tap on the block lands: the centre of its box, when it lies within the screen (0 to 1 on
// both axes, bounds included); nothing when it is off screen or not a number.
std::optional<UnitPoint> tapPoint(const ControlTextBlock& block);

// notFound "No OCR text matches "<query>" at index <index>."
std::string noMatchMessage(std::string_view query, std::int64_t index);
// notFound "The text "<query>" kept moving for 1000.0 ms, so it was not tapped."
std::string keptMovingMessage(std::string_view query);
// timedOut "OCR text "<query>" was not <state> within <timeoutMs> ms."
std::string waitTimedOutMessage(std::string_view query, std::string_view state, std::int64_t timeoutMs);

} // namespace obrisk::ControlTextQuery
