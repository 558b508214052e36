#pragma once

// Test notifications and app preferences on an Android device, each put back when the device is
// released.
//
// AndroidNotifications posts a notification through the device shell under a tag of its own, hands
// the notification's data to the app in a broadcast, and removes every tag it posted on restore
// (through the UI helper).
//
//   AndroidNotifications notifications(shell, helper);
//   co_await notifications.send({.app = "com.example", .title = "Hi", .body = "it's", .data = {{"k", "v"}}});
//
// AndroidPreferences reads an app's shared-preference files and changes one key at a time, writing
// each file as the app itself (run-as); the bytes a file had before its first change (or its
// absence) are put back on restore.
//
//   AndroidPreferences preferences(shell);
//   std::vector<ControlPreference> all = co_await preferences.read("com.example");
//   co_await preferences.set({.domain = "settings", .key = "n", .type = "int", .value = "3"}, "com.example");
//
// Package names reach these only after the package-name check and preference files only after the
// domain check (letters, digits, ".", "_", "-"), so both go into lines unquoted; every other value
// is single-quoted. `restore` never throws, keeps what it could not put back and
// answers one sentence. Calls may overlap; records change under the lock, never across a command.

#include "DeviceControl/Protocol/ControlConditions.h"
#include "EmulatorGRPC/WireBytes.h"
#include "Runtime/Clock.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class AndroidHelper;
class AndroidShell;

class AndroidNotifications {
public:
    static constexpr std::string_view restoreText = "A test notification couldn't be removed.";
    static constexpr std::string_view broadcastAction = "local.obrisk.device.NOTIFICATION";

    AndroidNotifications(const AndroidShell& shell, AndroidHelper& helper)
        : shell_(shell), helper_(helper) { }
    AndroidNotifications(const AndroidNotifications&) = delete;
    AndroidNotifications& operator=(const AndroidNotifications&) = delete;

    boost::asio::awaitable<void> send(ControlNotification notification);
    boost::asio::awaitable<std::optional<std::string>> restore();

    std::set<std::string> posted() const;

private:
    const AndroidShell& shell_;
    AndroidHelper& helper_;
    mutable std::mutex mutex_;
    std::set<std::string> posted_;
};

class AndroidPreferences {
public:
    static constexpr std::string_view restoreText = "An app's preferences couldn't be put back.";
    static constexpr std::string_view tooBigText = "That preferences file is too big to change this way.";
    // The longest base64 text that may travel on a device shell line.
    static constexpr std::size_t encodedLimit = 99'999;

    explicit AndroidPreferences(const AndroidShell& shell) : shell_(shell) { }
    AndroidPreferences(const AndroidPreferences&) = delete;
    AndroidPreferences& operator=(const AndroidPreferences&) = delete;

    boost::asio::awaitable<std::vector<ControlPreference>> read(std::string app);
    boost::asio::awaitable<void> set(ControlPreference preference, std::string app);
    boost::asio::awaitable<std::optional<std::string>> restore();

    // "shared_prefs/<domain>.xml"; ControlError failed "<domain> isn't a preferences file name."
    static std::string path(std::string_view domain);

private:
    boost::asio::awaitable<std::optional<WireBytes>> contents(const std::string& app,
                                                              const std::string& file);
    boost::asio::awaitable<void> write(const WireBytes& bytes, const std::string& app,
                                       const std::string& file);

    const AndroidShell& shell_;
    std::mutex mutex_;
    // Per app, per file: its bytes before the first change, or nothing when it did not exist.
    std::map<std::string, std::map<std::string, std::optional<WireBytes>>> originals_;
};

} // namespace obrisk
