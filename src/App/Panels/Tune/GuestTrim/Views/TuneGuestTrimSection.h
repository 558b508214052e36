#pragma once

// "Background services": trims the Android guest of a running Lean or Headless emulator. The person
// picks the cached-process limit, the services to turn off and the packages to leave alone, reads a
// preview of exactly the settings that would change, and only then applies it through the fleet tool
// (which keeps a receipt so the settings can be restored).
//
//   auto* trim = new TuneGuestTrimSection(tune, target, status.packages, settingsKey, parent);
//   trim->setSettingsKey(newKey);   // dismisses a shown preview; the selection stays
//
// Main thread only.

#include "App/Panels/Tune/GuestTrim/TuneGuestTrimState.h"
#include "App/Panels/Tune/TuneParts.h"
#include "Devices/Contract/DeviceTarget.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QToolButton;

namespace obrisk {

class HudConfirm;
class PaneButton;
class TuneNote;
template <class Value>
class PaneOptionsOf;

class TuneGuestTrimSection : public QWidget {
public:
    // The guest trim service of the app previews.
    TuneGuestTrimSection(TuneParts tune, DeviceTarget target, std::vector<std::string> packages,
                         std::string settingsKey, QWidget* parent = nullptr);
    // `preview` answers the preview requests instead.
    TuneGuestTrimSection(TuneParts tune, DeviceTarget target, std::vector<std::string> packages,
                         std::string settingsKey, TuneGuestTrimState::Previewer preview,
                         QWidget* parent = nullptr);
    ~TuneGuestTrimSection() override;

    // A changed key dismisses the preview, the message and the error; the selection stays.
    void setSettingsKey(std::string settingsKey);
    const std::string& settingsKey() const { return settingsKey_; }

    const TuneGuestTrimState& state() const { return state_; }
    // Starts a preview request, as "Preview guest settings" does.
    void preparePreview();

    PaneOptionsOf<GuestTrimState::CachedProcesses>* cachedProcesses() const { return cached_; }
    QCheckBox* keepAnimations() const { return keepAnimations_; }
    // Location, Account Sync, Bluetooth, Search and Assistant, in that order.
    const std::vector<QCheckBox*>& serviceSwitches() const { return services_; }
    // The "Keep background packages" group: its disclosure and one switch per offered package.
    QToolButton* packagesDisclosure() const { return packagesDisclosure_; }
    const std::vector<QCheckBox*>& packageSwitches() const { return packageSwitches_; }
    QWidget* options() const { return options_; }
    PaneButton* previewButton() const { return previewButton_; }
    TuneNote* errorNote() const { return errorNote_; }
    TuneNote* messageNote() const { return messageNote_; }
    QWidget* progress() const { return progress_; }
    HudConfirm* confirmation() const { return confirm_; }
    // The preview's rows: (label, value) in the plan's order.
    std::vector<std::pair<QString, QString>> previewRows() const;

private:
    void build();
    void refresh();
    void showPreview();
    void apply();
    // The tuned device as the inventory lists it now, and the operation running on it.
    std::optional<DeviceTarget> current() const;
    bool busy() const;
    static boost::asio::awaitable<void> prepare(TuneGuestTrimSection* view,
                                                TuneGuestTrimState::Request request,
                                                TuneGuestTrimState::Previewer previewer,
                                                std::stop_token stop);

    TuneParts tune_;
    DeviceTarget target_;
    std::vector<std::string> offered_;
    std::string settingsKey_;
    TuneGuestTrimState::Previewer previewer_;
    TuneGuestTrimState state_;
    MainTask preparing_;

    QWidget* options_ = nullptr;
    PaneOptionsOf<GuestTrimState::CachedProcesses>* cached_ = nullptr;
    QCheckBox* keepAnimations_ = nullptr;
    std::vector<QCheckBox*> services_;
    QToolButton* packagesDisclosure_ = nullptr;
    QWidget* packageBox_ = nullptr;
    std::vector<QCheckBox*> packageSwitches_;
    PaneButton* previewButton_ = nullptr;
    TuneNote* errorNote_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* previewBox_ = nullptr;
    HudConfirm* confirm_ = nullptr;
    QWidget* previewRows_ = nullptr;
    TuneNote* messageNote_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
