/*
 * Turns the bridge's printed output into a pairing record. The last non-empty line is parsed as
 * JSON, its four text members are read, and the two hexadecimal ones are decoded and checked
 * before the record is built. Each way the line can be wrong ends in the same WifiFailure, so the
 * caller handles a single case.
 */
#include "Devices/iPhone/Wifi/PairingOutput.h"

#include "Devices/iPhone/Wifi/AuthTag.h"
#include "Devices/iPhone/Wifi/WifiFailure.h"
#include "Runtime/Text.h"

namespace obrisk::PairingOutput {

namespace pairingOutputDetail {

const char* const notUnderstood = "The iPhone's reply was not understood.";

// Returns a view into the caller's text, empty when there is no such line. For "working\n{}\n\n"
// it passes over the final blank line and gives "{}".
std::string_view lastLine(std::string_view output) {
    std::string_view last;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        if (!line.empty()) {
            last = line;
        }
        if (end == std::string_view::npos) {
            break;
        }
        output.remove_prefix(end + 1);
    }
    return last;
}

std::string member(const JSONValue& line, const char* name) {
    const JSONValue* value = line[name];
    const std::string* text = value != nullptr ? value->asString() : nullptr;
    // A missing member and one that isn't a string both end up null here.
    if (text == nullptr) {
        throw WifiFailure::other(notUnderstood);
    }
    return *text;
}

} // namespace pairingOutputDetail

std::optional<PairedPhone::Bytes> hex(std::string_view text) {
    return text::fromHex(text);
}

PairedPhone parse(std::string_view output, std::string_view udid, std::string_view phoneName,
                  std::chrono::system_clock::time_point now) {
    JSONValue line;
    try {
        line = JSONValue::parse(pairingOutputDetail::lastLine(output));
    } catch (const std::exception&) {
        throw WifiFailure::other(pairingOutputDetail::notUnderstood);
    }
    // Valid JSON need not be an object; an array or a number is turned away before members are
    // looked up.
    if (line.asObject() == nullptr) {
        throw WifiFailure::other(pairingOutputDetail::notUnderstood);
    }
    const std::string identifier = pairingOutputDetail::member(line, "identifier");
    // The JSON's "name" is the host name; the name people see comes from the caller as phoneName.
    const std::string hostName = pairingOutputDetail::member(line, "name");
    const auto record = hex(pairingOutputDetail::member(line, "record"));
    const auto irk = hex(pairingOutputDetail::member(line, "irk"));
    // AuthTag::matches accepts no other key size, so a phone stored with one could never be
    // recognised by its advert.
    if (!record || record->empty() || !irk || irk->size() != AuthTag::keySize) {
        throw WifiFailure::other(pairingOutputDetail::notUnderstood);
    }
    return PairedPhone{
        .udid = std::string(udid),
        .name = std::string(phoneName),
        .identifier = identifier,
        .hostName = hostName,
        .record = *record,
        .irk = *irk,
        .pairedAt = PairedPhone::secondsSince2001(now),
    };
}

} // namespace obrisk::PairingOutput
