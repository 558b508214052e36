#pragma once

// What the bridge prints when it has paired a phone for Wi-Fi: progress lines, then one JSON object
// with the pairing's "identifier", the phone's host "name", the pairing "record" and the identity
// key "irk" (both hexadecimal). The last non-empty line is the object; anything before it is ignored.
//
//   PairedPhone phone = PairingOutput::parse(output, udid, "Ana's iPhone", clock.wallNow());

#include "Devices/iPhone/Wifi/PairedPhone.h"

#include <chrono>
#include <optional>
#include <string_view>

namespace obrisk::PairingOutput {

// Throws WifiFailure other "The iPhone's reply was not understood." when the last line is not such an
// object, a hexadecimal value is invalid, the key is not 16 bytes or the record is empty.
PairedPhone parse(std::string_view output, std::string_view udid, std::string_view phoneName,
                  std::chrono::system_clock::time_point now);

// Pairs of hexadecimal digits of either case; none for an odd length or a non-digit.
std::optional<PairedPhone::Bytes> hex(std::string_view text);

} // namespace obrisk::PairingOutput
