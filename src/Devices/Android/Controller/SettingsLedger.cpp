#include "Devices/Android/Controller/SettingsLedger.h"

#include "Devices/Android/Link/AndroidDeviceText.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Runtime/Text.h"

#include <vector>

namespace obrisk {

namespace {
constexpr auto ledgerChangeLimit = std::chrono::seconds(30);
constexpr auto ledgerRestoreLimit = std::chrono::seconds(10);
} // namespace

boost::asio::awaitable<void> SettingsLedger::put(std::string space, std::string key, std::string value,
                                                 const AndroidShell& shell) {
    std::string recordKey = space + "/" + key;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        recorded = saved_.contains(recordKey);
    }
    if (!recorded) {
        std::string output = co_await shell.run("settings get " + space + " " + key, ledgerChangeLimit);
        std::string_view earlier = text::trim(output);
        std::optional<std::string> original;
        if (!earlier.empty() && earlier != "null") {
            original = std::string(earlier);
        }
        // A put that raced this one and recorded first read before any write of this key, so its
        // record holds the value from before the first change: keep it.
        std::lock_guard lock(mutex_);
        saved_.try_emplace(recordKey, Setting{space, key, std::move(original)});
    }
    co_await shell.run("settings put " + space + " " + key + " " + value, ledgerChangeLimit);
}

boost::asio::awaitable<bool> SettingsLedger::restore(const AndroidShell& shell) {
    std::vector<std::pair<std::string, Setting>> records;
    {
        std::lock_guard lock(mutex_);
        records.assign(saved_.begin(), saved_.end());
    }
    for (auto& [recordKey, setting] : records) {
        std::string line = setting.original ? "settings put " + setting.space + " " + setting.key + " " +
                                                  AndroidShell::quote(*setting.original)
                                            : "settings delete " + setting.space + " " + setting.key;
        bool back = co_await androiddevicetext::succeeded(shell.run(line, ledgerRestoreLimit));
        if (back) {
            std::lock_guard lock(mutex_);
            saved_.erase(recordKey);
        }
    }
    std::lock_guard lock(mutex_);
    co_return saved_.empty();
}

std::size_t SettingsLedger::recordCount() const {
    std::lock_guard lock(mutex_);
    return saved_.size();
}

} // namespace obrisk
