#pragma once

// A secret store in memory, standing in for the desktop's Secret Service: accounts keep the order in
// which they were first written (a rewrite replaces the value in place), and a test can make the
// store refuse writes or removals, or hold an account whose value cannot be read, as a locked or
// damaged store would.

#include "Platform/SecretStore/SecretStore.h"

#include <algorithm>
#include <set>
#include <utility>

namespace obrisk {

class MemorySecretStore : public SecretStore {
public:
    bool refuseWrites = false;
    bool refuseRemovals = false;
    // Listed, but reading them gives nothing.
    std::set<std::string, std::less<>> unreadable;

    std::optional<Bytes> read(std::string_view account) override {
        const auto entry = find(account);
        if (entry == entries_.end() || unreadable.contains(account)) {
            return std::nullopt;
        }
        return entry->second;
    }

    bool write(std::span<const std::uint8_t> value, std::string_view account) override {
        if (refuseWrites) {
            return false;
        }
        const auto entry = find(account);
        if (entry != entries_.end()) {
            entry->second.assign(value.begin(), value.end());
        } else {
            entries_.emplace_back(std::string(account), Bytes(value.begin(), value.end()));
        }
        return true;
    }

    bool remove(std::string_view account) override {
        if (refuseRemovals) {
            return false;
        }
        const auto entry = find(account);
        if (entry != entries_.end()) {
            entries_.erase(entry);
        }
        return true;
    }

    std::vector<std::string> accounts() override {
        std::vector<std::string> names;
        for (const auto& entry : entries_) {
            names.push_back(entry.first);
        }
        return names;
    }

    // Writes text as it is, for secrets that are not records.
    void put(std::string_view account, std::string_view text) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        write(std::span(bytes, text.size()), account);
    }

    const std::vector<std::pair<std::string, Bytes>>& entries() const { return entries_; }

private:
    using Entries = std::vector<std::pair<std::string, Bytes>>;
    Entries::iterator find(std::string_view account) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == account; });
    }

    Entries entries_;
};

} // namespace obrisk
