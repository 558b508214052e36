#pragma once

// The Apps tab of the Apps pane: the apps installed on the shown device with their icons, a search
// by name or bundle id, the System toggle, Install and Reload, and per app Launch, Stop and a menu
// with "Clear Data…" (Android) and "Uninstall…" (apps that are not the system's), each asking first.
// Everything it shows lives in the apps tool; the panel lists the device's apps when it is first
// shown and whenever another device is shown.
//
//   auto* panel = new AppsPanel(devices.apps(), shownPlatform, devices.main().executor(), parent);
//
// Main thread only.

#include "App/Model/Apps/AppsTool.h"
#include "App/Panes/Views/HoverRow.h"
#include "Runtime/Executors.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace obrisk {

class AppIconTile;
class ElidedLabel;
class HudBox;
class HudConfirm;
class HudEmpty;
class HudMessage;
class PaneField;
class ProgressRing;
class ToolButton;
class VirtualRowList;
class WidgetMotion;

// The platform of the device shown live now, and a way to hear when it may have changed.
struct ShownPlatform {
    std::function<std::optional<ManagedPlatform>()> current;
    std::function<std::vector<Subscription>(std::function<void()> changed)> watch;
};

// One row of the list, shown for one app after another as the list scrolls and the search changes.
class AppRow final : public HoverRow {
public:
    AppRow(AppsTool& tool, const Executor& main, QWidget* parent = nullptr);

    // Shows `app` of the device `platform`, then its busy mark, confirmation and icon.
    void bind(InstalledApp app, ManagedPlatform platform);
    const InstalledApp& app() const { return app_; }
    // The parts a person reads and clicks, for the tests.
    QString detailText() const;
    QString nameText() const;
    bool showsActions() const;
    WidgetMotion& actionsMotion() const { return *actionsMotion_; }
    bool showsBusy() const;
    ToolButton* launchButton() const { return launch_; }
    ToolButton* stopButton() const { return stop_; }
    // The menu's items as titled; empty when the row has no menu.
    std::vector<QString> menuItems() const;
    void choose(const QString& menuItem);
    HudConfirm* confirmation() const { return confirm_; }
    AppIconTile* tile() const { return tile_; }
    // Brings the row up to the tool's busy mark, confirmation and icon.
    void refresh();

protected:
    void hoverChanged() override { refresh(); }

private:
    void start(boost::asio::awaitable<void> operation, const char* what);

    AppsTool& tool_;
    InstalledApp app_;
    std::optional<ManagedPlatform> platform_; // set by the first bind, before the row is shown
    Executor main_;
    AppIconTile* tile_ = nullptr;
    ElidedLabel* name_ = nullptr;
    ElidedLabel* detail_ = nullptr;
    QWidget* actions_ = nullptr;
    WidgetMotion* actionsMotion_ = nullptr;
    ToolButton* launch_ = nullptr;
    ToolButton* stop_ = nullptr;
    ToolButton* more_ = nullptr;
    ProgressRing* busy_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    HudConfirm* confirm_ = nullptr;
    // The last confirmation answered, on its way out.
    HudConfirm* leaving_ = nullptr;
    std::optional<AppsTool::Confirming> confirmFor_;
};

class AppsPanel final : public QWidget {
public:
    AppsPanel(AppsTool& tool, ShownPlatform shown, const Executor& main, QWidget* parent = nullptr);
    ~AppsPanel() override;

    // The parts a person reads and clicks, for the tests.
    HudEmpty* emptyState() const { return empty_; }
    ToolButton* installButton() const { return install_; }
    ToolButton* reloadButton() const { return reload_; }
    PaneField* searchField() const { return search_; }
    QCheckBox* systemToggle() const { return system_; }
    HudMessage* errorLine() const { return error_; }
    ProgressRing* loadingRing() const { return loading_; }
    // What stands in for an empty list: no match, only hidden system apps, or none at all.
    QLabel* listNote() const { return listNote_; }
    // The apps the list holds now, in order, as far as a person scrolls.
    std::vector<std::string> listedIDs() const;
    // The rows in view, in order.
    std::vector<AppRow*> rows() const;
    // The row of a listed app, scrolled into view; nullptr when the app is not listed.
    AppRow* row(const std::string& id);

private:
    void platformChanged();
    void refresh();
    void rebuildRows();

    AppsTool& tool_;
    ShownPlatform shown_;
    Executor main_;
    std::optional<ManagedPlatform> platform_;
    HudEmpty* empty_ = nullptr;
    HudBox* box_ = nullptr;
    ToolButton* install_ = nullptr;
    ToolButton* reload_ = nullptr;
    PaneField* search_ = nullptr;
    QCheckBox* system_ = nullptr;
    HudMessage* error_ = nullptr;
    ProgressRing* loading_ = nullptr;
    QLabel* listNote_ = nullptr;
    VirtualRowList* list_ = nullptr;
    // The apps listed, in order; the list and the device the rows were bound for.
    std::vector<InstalledApp> listed_;
    std::vector<InstalledApp> boundApps_;
    std::optional<ManagedPlatform> rowsPlatform_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
