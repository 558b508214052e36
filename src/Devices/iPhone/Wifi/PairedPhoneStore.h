#pragma once

// The records of the phones paired for Wi-Fi, one secret per phone: the account is the phone's UDID
// exactly and the value the record's JSON. Nothing is held in memory; every listing reads the secret
// store afresh, so the store's owner decides when to reload.
//
//   PairedPhoneStore store(secrets);
//   if (!store.save(phone)) { ... }          // the secret store refused: the pairing is not kept
//   std::vector<PairedPhone> phones = store.all();
//   store.remove(phone.udid);                // true also when nothing was stored

#include "Devices/iPhone/Wifi/PairedPhone.h"

#include <memory>
#include <string_view>
#include <vector>

namespace obrisk {

class SecretStore;

class PairedPhoneStore {
public:
    // The secret store's service under which the app keeps its pairing records.
    static constexpr std::string_view secretService = "wireless-device-pairing";

    explicit PairedPhoneStore(std::shared_ptr<SecretStore> secrets);

    // Every readable record, by name (Unicode scalar order of the composed text, case kept; records
    // of equal names in the secret store's order). A secret that is missing or is not a record is
    // left out, and left where it is.
    std::vector<PairedPhone> all() const;
    // Replaces any earlier record of the same UDID; false when the secret store refused.
    bool save(const PairedPhone& phone);
    // True when no record of `udid` remains.
    bool remove(std::string_view udid);

private:
    std::shared_ptr<SecretStore> secrets_;
};

} // namespace obrisk
