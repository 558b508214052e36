#pragma once

// The Wi-Fi guide of one iPhone or iPad in the Wi-Fi pairing sheet: a header, a drawing of the
// device beside the computer (the cable while it is plugged in, the Wi-Fi mark once it is found
// over the network), then either the three pairing steps with the current problem and the buttons
// that move the device on, or a short block saying it was found over Wi-Fi. It reads the Wi-Fi hub,
// pairs through it and forgets through it after an inline confirmation.
//
//   auto* guide = new WifiGuideView(phone, hub, main, [&] { model.refreshSoon(); });
//   sheetOptions.iphones.push_back(guide);
//
// A pairing started here runs to its end even if the guide goes; only its flags stop showing.
// Main thread only.

#include "Devices/iPhone/Wifi/WifiGuideState.h"
#include "Devices/iPhone/Wifi/WifiPhone.h"
#include "Runtime/Executors.h"
#include "Runtime/Observable.h"
#include "Runtime/PlatformWords.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace obrisk {

class MotionValue;
class PaneButton;
class WifiHub;

class WifiGuideView : public QWidget {
public:
    static constexpr std::string_view pairedTitle = "Wi-Fi connection";
    static constexpr std::string_view setupTitle = "Set up Wi-Fi";
    static inline const std::string note =
        "Already paired with " + std::string(PlatformWords::thisComputer) +
        "? Keep both devices on the same Wi-Fi network and check the connection again. If this device "
        "hasn't been paired, use USB for one-time setup.";
    static constexpr std::string_view foundTitle = "Found over Wi-Fi";
    static constexpr std::string_view foundCaption =
        "Choose this device from Devices to try mirroring with its existing pairing.";
    static inline const std::string localNetworkCaption =
        "If a firewall on " + std::string(PlatformWords::thisComputer) +
        " blocks local network discovery (mDNS), allow it so Obrisk can find the device over Wi-Fi.";
    static constexpr std::string_view sameNetworkCaption = "Keep both devices on the same Wi-Fi network.";

    // The guide's own pairing flags; shared with a pairing that outlives the guide.
    struct Own {
        Observable<bool> working{false};
        Observable<std::optional<WifiFailure>> failure{std::nullopt};
    };

    WifiGuideView(WifiPhone phone, WifiHub& hub, Executor main, std::function<void()> onChanged,
                  std::optional<WifiGuideState> forcedState = std::nullopt, QWidget* parent = nullptr);
    ~WifiGuideView() override;

    // The sheet's iPhone half: one guide per row, in order, each running `onPaired` as its change
    // action (the sheet takes ownership). A guide among `shown` for the same device is kept, with
    // what it is in the middle of (a pairing, a question), and shows the row as it is now.
    static std::vector<QWidget*> forRows(const std::vector<WifiPhone>& rows, WifiHub& hub, Executor main,
                                         const std::function<void()>& onPaired,
                                         const std::vector<QWidget*>& shown = {});

    // Shows the device's row as it is now (a new name, a cable plugged in or pulled).
    void setPhone(WifiPhone phone);

    WifiGuideState state() const;
    void act(WifiGuideState::Action action);
    // Runs the forget confirmation's confirm.
    void confirmForget();
    // Where "Open Local Network Settings" goes; nothing by default (this desktop has no such switch).
    std::function<void()> openSettings;

    const WifiPhone& phone() const { return phone_; }
    const std::shared_ptr<Own>& own() const { return own_; }
    // The buttons as drawn now (none when not shown).
    PaneButton* actionButton() const { return actionButton_; }
    PaneButton* checkButton() const { return checkButton_; }
    PaneButton* settingsButton() const { return settingsButton_; }
    QWidget* confirmation() const { return confirmation_; }
    // The drawing's cable (drawn, 0 to 1) and Wi-Fi mark (shown, 0 to 1), each moving on the gentle
    // spring (linear 0.12 s under reduced motion) as the state changes.
    MotionValue& cableMotion() const { return *cableMotion_; }
    MotionValue& wirelessMotion() const { return *wirelessMotion_; }
    // The problem box as drawn now (none when there is no problem).
    QWidget* problemBox() const { return problem_; }

private:
    void rebuild();
    void watchAll();

    WifiPhone phone_;
    WifiHub& hub_;
    Executor main_;
    std::function<void()> onChanged_;
    std::optional<WifiGuideState> forced_;
    std::shared_ptr<Own> own_ = std::make_shared<Own>();
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    PaneButton* actionButton_ = nullptr;
    PaneButton* checkButton_ = nullptr;
    PaneButton* settingsButton_ = nullptr;
    QWidget* confirmation_ = nullptr;
    QWidget* problem_ = nullptr;
    QWidget* illustration_ = nullptr;
    MotionValue* cableMotion_ = nullptr;
    MotionValue* wirelessMotion_ = nullptr;
    std::optional<WifiGuideState> shown_;
    bool shownConfirming_ = false;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
