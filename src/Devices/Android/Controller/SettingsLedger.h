#pragma once

// Changes values in a device's settings provider and remembers, per key, the value from before the
// first change, so the owner can put every key back when the device is released. One ledger per
// owner and device; owners never see each other's keys.
//
//   SettingsLedger ledger;
//   co_await ledger.put("system", "font_scale", "1.3", shell);   // reads font_scale once, then writes
//   bool allBack = co_await ledger.restore(shell);               // put back, or deleted when it had none
//
// A key that read back empty or "null" had no value and is deleted on restore. A failed read leaves
// nothing recorded and nothing written; a failed write keeps the record. A failed restore keeps its
// record, so the next restore tries it again. The owners' values go into the line as they are (they
// are numbers); a value read back from the device is single-quoted when it is written back, so
// whatever the device held cannot change what the restoring line does.
// Thread-safe; the lock is never held while a command runs.

#include <boost/asio/awaitable.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace obrisk {

class AndroidShell;

class SettingsLedger {
public:
    SettingsLedger() = default;
    SettingsLedger(const SettingsLedger&) = delete;
    SettingsLedger& operator=(const SettingsLedger&) = delete;

    boost::asio::awaitable<void> put(std::string space, std::string key, std::string value,
                                     const AndroidShell& shell);
    // True when no record is left.
    boost::asio::awaitable<bool> restore(const AndroidShell& shell);

    std::size_t recordCount() const;

private:
    struct Setting {
        std::string space;
        std::string key;
        std::optional<std::string> original;
    };

    mutable std::mutex mutex_;
    std::map<std::string, Setting> saved_;
};

} // namespace obrisk
