#pragma once

// The record a Wi-Fi pairing leaves behind for one iPhone: what the bridge reported when it paired
// (identifier, host name, the pairing record, the phone's identity key) and the UDID and name the
// device list gave the phone. It lives only in the secret store, as JSON, under the phone's UDID.
//
//   std::string json = phone.toJSON().encoded();
//   PairedPhone again = PairedPhone::fromJSON(JSONValue::parse(json));   // JSONDecodeError when bad
//
// `record` and `irk` are secrets: the text form (description, operator<<) names the phone only, so
// neither can reach a log or a test report by way of printing a record.

#include "Runtime/JSONValue.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace obrisk {

struct PairedPhone {
    using Bytes = std::vector<std::uint8_t>;

    std::string udid;
    std::string name;
    std::string identifier;
    std::string hostName;
    Bytes record; // opaque, handed unchanged to the bridge
    Bytes irk; // 16 bytes: the key of the phone's advert tags
    // When pairing finished, in seconds since 2001-01-01 00:00:00 UTC: the JSON form's own unit,
    // kept as the number itself so that a record reads back exactly as it was written.
    double pairedAt = 0;

    bool operator==(const PairedPhone&) const = default;

    // Keys "udid", "name", "identifier", "hostName", "record" and "irk" (standard padded base64),
    // "pairedAt" (a number with its fraction).
    JSONValue toJSON() const;
    // All seven keys are required; other keys are ignored.
    static PairedPhone fromJSON(const JSONValue& value);

    // "PairedPhone(<name>)".
    std::string description() const;

    static double secondsSince2001(std::chrono::system_clock::time_point when);
};

std::ostream& operator<<(std::ostream& out, const PairedPhone& phone);

} // namespace obrisk
