#pragma once

// A small store of secrets: one opaque byte value per account name, under one service of the
// desktop's secret store. What needs keeping out of files (the keys and records of Wi-Fi pairings)
// goes through it.
//
//   store.write(bytes, "00008110-000A1234");   // true once stored: an earlier value is replaced
//   auto bytes = store.read("00008110-000A1234");   // nothing when absent or unreadable
//   store.remove("00008110-000A1234");         // true also when there was nothing to remove
//   for (const std::string& account : store.accounts()) { ... }   // in the store's own order
//
// Failures are answers, never errors: a locked or missing store reads as absent values, refused
// writes and removals, and an empty list. Callers decide what a refusal means to the person.
// Light header.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class SecretStore {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~SecretStore();

    virtual std::optional<Bytes> read(std::string_view account) = 0;
    // Stores `value` under `account`, replacing the account's earlier value; false when refused.
    virtual bool write(std::span<const std::uint8_t> value, std::string_view account) = 0;
    // True when the account holds no value afterwards.
    virtual bool remove(std::string_view account) = 0;
    // The accounts that hold a value, in the order the store lists them (not sorted).
    virtual std::vector<std::string> accounts() = 0;
};

} // namespace obrisk
