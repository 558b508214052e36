#pragma once

// The device list: every device the app knows, by kind (Apple devices, Simulators, Android phones,
// Android emulators), found by name, one row each; the header's New Device menu (the new-device
// form, starting and stopping the iOS + Android pair) while developer tools show; the fleet's last
// failure; and the ways in when nothing is connected yet (connect a phone, pair over Wi-Fi, show
// the computer's simulators and emulators, start the pair). The same view serves the full window's
// sidebar and the compact window's left column (`welcome` false) and the stage's welcome card
// (`welcome` true: no header without developer tools, the search field only when it helps, a list
// at most 180 points high and large buttons below it).
//
//   auto* list = new DevicesPanel(source, {.welcome = false, .guide = makeGuide}, parent);
//
// Main thread only.

#include "App/Panels/Devices/DeviceListSource.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QMenu;
class QVBoxLayout;

namespace obrisk {

class DeviceDialog;
class DeviceDialogDismissal;
class DeviceRow;
class FittedScroll;
class HudMessage;
class PaneButton;
class PaneField;
class ToolButton;

class DevicesPanel : public QWidget {
public:
    static constexpr int headerHeight = 36;
    // The most height of the welcome card's list; more rows scroll.
    static constexpr int welcomeListHeight = 180;

    using Dismissal = std::shared_ptr<DeviceDialogDismissal>;
    struct Options {
        bool welcome = false;
        // Drawn on a glass card of its own (the compact window's column, over the stage).
        bool glass = false;
        // The connect-a-phone guide, for one listed phone or for any.
        std::function<QWidget*(std::optional<DeviceTarget> phone, Dismissal)> guide;
        // The Wi-Fi pairing sheet.
        std::function<QWidget*(Dismissal)> pairing;
    };

    DevicesPanel(DeviceListSource& source, Options options, QWidget* parent = nullptr);
    ~DevicesPanel() override;

    // Reads the source again (also run on every change it reports).
    void refresh();

    // The search field is on screen.
    bool showsSearch() const;
    PaneField* searchField() const { return search_; }
    HudMessage* errorLine() const { return error_; }
    DeviceRow* row(const std::string& id) const;
    // The rows the search keeps, in list order; only those in view are shown.
    std::vector<std::string> shownRows() const;
    // The section titles, in list order.
    std::vector<QString> sections() const;
    // The buttons below the list (sidebar or welcome), by title; none when not shown.
    QWidget* action(const QString& title) const;
    QLabel* hint() const { return hint_; }
    ToolButton* newDeviceButton() const { return newDevice_; }
    // The New Device menu as it opens (the caller owns it).
    QMenu* buildNewDeviceMenu();
    // Which dialog "Device Setup" shows: the guide (for a phone or none) or the Wi-Fi pairing.
    bool setupShown() const { return setupShown_.get(); }
    bool setupIsPairing() const { return setupPairing_; }
    std::optional<DeviceTarget> setupPhone() const { return setupPhone_; }
    DeviceDialog* setupDialog() const { return setupDialog_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void placeRows();
    // Shows the listed rows that lie in the view and hides the others, keeping their room: after
    // every layout of the list, scroll and resize of its view.
    void showRowsInView();
    // The headers and rows of every section and the widgets after them, in list order.
    std::vector<QWidget*> listed() const;
    void refreshActions();
    void openGuide(std::optional<DeviceTarget> phone);
    void openPairing();
    QWidget* sidebarAction(const QString& title, const QString& symbol, std::function<void()> run);

    DeviceListSource& source_;
    Options options_;
    bool revealsSearch_ = false;
    std::int64_t searchFocus_ = 0;
    QWidget* header_ = nullptr;
    ToolButton* newDevice_ = nullptr;
    PaneField* search_ = nullptr;
    HudMessage* error_ = nullptr;
    FittedScroll* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    // One kind's header and rows, in the list's order.
    struct Section {
        QWidget* box = nullptr;
        QVBoxLayout* rows = nullptr;
        QLabel* header = nullptr;
    };
    std::map<DeviceKind, Section> sections_;
    std::map<std::string, DeviceRow*> rowsByID_;
    bool showingRows_ = false;
    QWidget* actions_ = nullptr; // sidebar or welcome actions
    std::map<QString, QWidget*> actionsByTitle_;
    QLabel* hint_ = nullptr;
    PaneButton* pairStart_ = nullptr;
    Observable<bool> setupShown_{false};
    bool setupPairing_ = false;
    std::optional<DeviceTarget> setupPhone_;
    DeviceDialog* setupDialog_ = nullptr;
    Subscription watch_;
};

} // namespace obrisk
