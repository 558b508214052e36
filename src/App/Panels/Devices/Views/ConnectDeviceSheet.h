#pragma once

// The guide that helps the person connect a phone by cable: three setup steps for an iPhone or iPad
// or for an Android phone, the Android platform tools' download when they are missing, a check that
// reads the inventory again, an Open button for every phone that is ready, and the hand-over to
// Wi-Fi pairing (whose Back button returns to the guide as it was). Opened for no phone (with the
// phone-type picker) or for one listed phone that still needs setup (without it).
//
//   ConnectDeviceSheet::Services services{.hasAndroidTools = ..., .installTools = ..., .pairing = ...};
//   auto* sheet = new ConnectDeviceSheet(source, phone, services, dismissal);
//
// Main thread only.

#include "App/Panels/Devices/DeviceListSource.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace obrisk {

class DeviceDialogDismissal;
class PaneButton;
class PaneSegments;

class ConnectDeviceSheet : public QWidget {
public:
    static constexpr int sheetWidth = 465;

    struct Services {
        // Whether <sdk>/platform-tools/adb is an executable file now.
        std::function<bool()> hasAndroidTools;
        // Downloads the platform tools; `done` gets the failure's message, or none.
        std::function<void(std::function<void(std::optional<std::string> error)> done)> installTools;
        // Opens the vendor's licence terms.
        std::function<void()> openTerms;
        // The Wi-Fi pairing view: Android's form when `android`, else the iPhone guides (of `phone`
        // only when given); `onBack` returns to the guide.
        std::function<QWidget*(bool android, std::optional<DeviceTarget> phone, std::function<void()> onBack)>
            pairing;
    };

    enum class Phone { apple, android };

    ConnectDeviceSheet(DeviceListSource& source, std::optional<DeviceTarget> target, Services services,
                       std::shared_ptr<DeviceDialogDismissal> dialog, QWidget* parent = nullptr);
    ~ConnectDeviceSheet() override;

    Phone phone() const { return phone_; }
    void setPhone(Phone phone);
    bool isPairing() const { return pairing_ != nullptr; }
    // The ready phones of the chosen kind (only the target when there is one).
    std::vector<DeviceTarget> ready() const;
    // The target's blocked reason while it is listed so.
    std::optional<std::string> issue() const;

    // What the parts show, for tests and pictures.
    QString title() const;
    QStringList steps() const;
    QString toolsText() const;
    QString statusText() const;
    // The last failed download's message, under the download controls.
    QString installErrorText() const;
    PaneButton* button(const QString& title) const;

    // The actions behind the buttons.
    void checkConnection();
    void installPlatformTools();
    void showPairing();
    void crossFade(QWidget* from, QWidget* to);

private:
    void build();
    void refresh();

    DeviceListSource& source_;
    std::optional<DeviceTarget> target_;
    Services services_;
    std::shared_ptr<DeviceDialogDismissal> dialog_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Phone phone_ = Phone::apple;
    bool checking_ = false;
    bool checked_ = false;
    bool installingTools_ = false;
    bool installedTools_ = false;
    std::optional<std::string> installError_;
    QStackedLayout* stack_ = nullptr;
    QWidget* guide_ = nullptr;
    QWidget* pairing_ = nullptr;
    QLabel* title_ = nullptr;
    PaneSegments* picker_ = nullptr;
    QWidget* stepsCard_ = nullptr;
    QVBoxLayout* stepsColumn_ = nullptr;
    QWidget* appleSteps_ = nullptr;
    QWidget* androidSteps_ = nullptr;
    QWidget* tools_ = nullptr;
    QVBoxLayout* toolsColumn_ = nullptr;
    QWidget* status_ = nullptr;
    QVBoxLayout* statusColumn_ = nullptr;
    PaneButton* pairButton_ = nullptr;
    PaneButton* close_ = nullptr;
    PaneButton* check_ = nullptr;
    Subscription watch_;
};

} // namespace obrisk
