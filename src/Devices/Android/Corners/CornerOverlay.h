#pragma once

// Turns an emulator's emulation overlays (packages named com.android.internal.emulation.*) back on
// as the AVD's overlay record lists them (Devices/corners/<hex of the AVD name>.overlay.json in the
// app's data folder, {"avd": name, "packages": [...]}), confirms with Android's overlay list that
// they are on, and removes the record. Nothing here writes a record.
//
//   CornerOverlay overlay(shell, "Pixel_8", Paths::process().applicationSupport());
//   co_await overlay.restore();   // throws what stopped it; the record then stays
//
// Before every enable, and before the record is removed, the serial must still answer with this
// AVD's name: another emulator may have taken the serial, and nothing is written to it then.

#include "Devices/Android/Link/AndroidShell.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class CornerOverlay {
public:
    static constexpr std::string_view prefix = "com.android.internal.emulation.";
    static constexpr std::string_view mismatchText =
        "The saved corner overlay recovery record does not match this AVD or its emulation overlays.";
    static constexpr std::string_view identityText =
        "The adb target no longer confirms the saved corner overlay's AVD identity; recovery is retained.";
    static constexpr std::string_view unconfirmedText =
        "Android didn't confirm that the emulation overlay is back on.";

    CornerOverlay(AndroidShell shell, std::string avd, const std::filesystem::path& root);

    const std::filesystem::path& file() const noexcept { return file_; }

    boost::asio::awaitable<void> restore() const;

    // The record's packages when it is this AVD's and every name is an emulation overlay; else
    // ControlError failed (mismatchText). A record that is not valid JSON is the reader's error.
    static std::vector<std::string> recoveryPackages(std::string_view bytes, std::string_view avd);
    // The emulation overlays "cmd overlay list" shows as enabled ("[x] <name>").
    static std::vector<std::string> enabled(std::string_view overlayList);
    static bool validPackage(std::string_view name);

private:
    boost::asio::awaitable<void> requireIdentity() const;

    AndroidShell shell_;
    std::string avd_;
    std::filesystem::path file_;
};

} // namespace obrisk
