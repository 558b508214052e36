/*
 * Keeps each pairing record as JSON bytes in the secret store, with the UDID as its account.
 * Listing reads and decodes the accounts one by one and then sorts by name, while saving and
 * removing pass the store's answer straight back.
 */
#include "Devices/iPhone/Wifi/PairedPhoneStore.h"

#include "DeviceControl/Screen/ScreenText.h"
#include "Platform/SecretStore/SecretStore.h"
#include "Runtime/JSONCoding.h"

#include <algorithm>
#include <span>

namespace obrisk {

PairedPhoneStore::PairedPhoneStore(std::shared_ptr<SecretStore> secrets) : secrets_(std::move(secrets)) { }

std::vector<PairedPhone> PairedPhoneStore::all() const {
    std::vector<PairedPhone> phones;
    for (const std::string& account : secrets_->accounts()) {
        const auto data = secrets_->read(account);
        // An account that was listed may have no data by the time it is read.
        if (!data) {
            continue;
        }
        try {
            const std::string_view json(reinterpret_cast<const char*>(data->data()), data->size());
            phones.push_back(PairedPhone::fromJSON(JSONValue::parse(json)));
        } catch (const JSONParseError&) {
        } catch (const JSONDecodeError&) {
            // Not a record: it stays in the secret store, out of the list.
        }
    }
    std::stable_sort(phones.begin(), phones.end(), [](const PairedPhone& a, const PairedPhone& b) {
        return screentext::composedLess(a.name, b.name);
    });
    return phones;
}

bool PairedPhoneStore::save(const PairedPhone& phone) {
    const std::string json = phone.toJSON().encoded();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(json.data());
    return secrets_->write(std::span(bytes, json.size()), phone.udid);
}

bool PairedPhoneStore::remove(std::string_view udid) {
    return secrets_->remove(udid);
}

} // namespace obrisk
