/*
 * Converts a pairing record to and from JSON, carrying its two binary fields as base64 text, and
 * prints it by name alone. Writing and reading spell out the same seven keys separately, so a key
 * changed in one must change in the other, and records already stored under the old key would no
 * longer decode.
 */
#include "Devices/iPhone/Wifi/PairedPhone.h"

#include "Runtime/JSONCoding.h"
#include "Runtime/Text.h"

#include <ostream>

namespace obrisk {

namespace pairedPhoneDetail {

PairedPhone::Bytes base64Member(const JSONObjectReader& reader, std::string_view key) {
    auto bytes = text::fromBase64(reader.string(key));
    if (!bytes) {
        // The message names the key but not the text found there, which may be part of a secret.
        throw JSONDecodeError(std::string(key) + ": expected base64");
    }
    return std::move(*bytes);
}

} // namespace pairedPhoneDetail

JSONValue PairedPhone::toJSON() const {
    return JSONValue::object({
        {"udid", udid},
        {"name", name},
        {"identifier", identifier},
        {"hostName", hostName},
        {"record", text::base64(record)},
        {"irk", text::base64(irk)},
        {"pairedAt", pairedAt},
    });
}

PairedPhone PairedPhone::fromJSON(const JSONValue& value) {
    const JSONObjectReader reader(value);
    return PairedPhone{
        .udid = reader.string("udid"),
        .name = reader.string("name"),
        .identifier = reader.string("identifier"),
        .hostName = reader.string("hostName"),
        .record = pairedPhoneDetail::base64Member(reader, "record"),
        .irk = pairedPhoneDetail::base64Member(reader, "irk"),
        .pairedAt = reader.number("pairedAt"),
    };
}

std::string PairedPhone::description() const {
    return "PairedPhone(" + name + ")";
}

double PairedPhone::secondsSince2001(std::chrono::system_clock::time_point when) {
    constexpr std::chrono::seconds referenceEpoch{978307200}; // 2001-01-01 in Unix time
    // Counting in double keeps fractions of a second: Unix time 978307201.5 gives 1.5, and moments
    // before 2001 come out negative.
    return std::chrono::duration<double>(when.time_since_epoch() - referenceEpoch).count();
}

std::ostream& operator<<(std::ostream& out, const PairedPhone& phone) {
    return out << phone.description();
}

} // namespace obrisk
