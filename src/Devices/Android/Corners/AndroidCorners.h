#pragma once

// The rounded corners of one connected Android device: reads the display's corner radii with
// "dumpsys display" so the window rounds the picture as the device does, and on an emulator puts
// back the corner setting and emulation overlays that a journal and overlay record in the app's
// data folder describe (Devices/corners/), removing them once Android confirms the values.
//
//   auto corners = std::make_shared<AndroidCorners>(executor, AndroidCorners::Parts{shell, true, root,
//   present}); std::optional<std::string> notice = co_await corners->recoverAndInspect();
//   std::optional<double> fraction = co_await corners->radiusFraction();
//   std::optional<std::string> problem = co_await corners->restore();
//
// One operation at a time: a call while another runs is answered at once with busyText. Nothing
// is written to an emulator whose serial no longer answers with the journal's AVD name, before and
// after every write. When the emulator is confirmed gone, restoring is deferred to its next
// connection and the files stay.

#include "Devices/Android/Corners/CornerJournal.h"
#include "Devices/Android/Corners/CornerOverlay.h"
#include "Devices/Android/Link/AndroidShell.h"
#include "Devices/Android/Stream/AndroidBackendParts.h"
#include "Runtime/Actor.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace obrisk {

class AndroidCorners final : public AndroidCornerCare, public Actor {
public:
    static constexpr std::string_view busyText = "Rounded corner settings are already being updated.";
    static constexpr std::string_view identityText =
        "The adb target no longer confirms the journal's AVD identity; corner changes are deferred and "
        "the journal is retained.";

    struct Parts {
        AndroidShell shell;
        bool isEmulator = false;
        // The app's data folder; the corner files live in its Devices/corners.
        std::filesystem::path root;
        // Whether the emulator still runs (asked only when a restore fails). Empty: it does.
        std::function<boost::asio::awaitable<bool>()> emulatorPresent;
    };

    AndroidCorners(const Executor& executor, Parts parts);

    boost::asio::awaitable<std::optional<std::string>> recoverAndInspect() override;
    boost::asio::awaitable<std::optional<double>> radiusFraction() override;
    boost::asio::awaitable<std::optional<std::string>> restore() override;

    // For diagnostics: the last outcome and the last display dump (read on the strand).
    boost::asio::awaitable<std::string> status();
    boost::asio::awaitable<std::string> displayDump();

private:
    boost::asio::awaitable<std::optional<std::string>> recoverAndInspectOnStrand();
    boost::asio::awaitable<std::optional<std::string>> restoreOnStrand();
    boost::asio::awaitable<void> recoverSaved();
    boost::asio::awaitable<void> restoreSaved();
    boost::asio::awaitable<void> requireIdentity(const CornerJournal& journal);
    std::string warn(std::string text);

    Parts parts_;
    CornerSetting setting_;
    std::optional<CornerJournal> journal_;
    std::optional<CornerOverlay> overlay_;
    std::string displayDump_;
    std::string status_ = "Rounded corners have not been checked.";
    bool busy_ = false;
};

} // namespace obrisk
