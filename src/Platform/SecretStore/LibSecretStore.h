#pragma once

// The desktop's secret store: one item of the Secret Service (GNOME Keyring, KWallet's bridge, ...)
// per account, all under one service name, in the default collection. Items carry two attributes,
// "service" and "account", so accounts of other services are never seen or touched.
//
//   LibSecretStore store{"wireless-device-pairing"};
//   store.write(bytes, udid);   // updates the account's item, or adds one
//
// There is no fallback to files: without a named session bus (none is launched for the store),
// without a Secret Service on it, or with the collection locked and no way to unlock it, reads give
// nothing and writes and removals are refused. Calls block on the session bus for as long as the service
// takes (usually a few milliseconds); they are safe from any thread.

#include "Platform/SecretStore/SecretStore.h"

#include <string>

namespace obrisk {

class LibSecretStore final : public SecretStore {
public:
    explicit LibSecretStore(std::string service);

    const std::string& service() const noexcept { return service_; }

    std::optional<Bytes> read(std::string_view account) override;
    bool write(std::span<const std::uint8_t> value, std::string_view account) override;
    bool remove(std::string_view account) override;
    std::vector<std::string> accounts() override;

private:
    std::string service_;
};

} // namespace obrisk
