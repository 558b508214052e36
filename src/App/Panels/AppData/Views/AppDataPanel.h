#pragma once

// The App Data tab of the Apps pane: an app id field with a menu of the device's own apps, the
// Files / Preferences / Shortcuts picker, one message line, and the list of the tab in view: the
// app's folders and files (Up, "Copy a File In", a folder opens, a file saves to the download
// folder), its preferences (search, each value edited and sent on Return) or its shortcuts (a
// click runs one). Reset Permissions and Reload sit in the toolbar. Everything lives in the app
// data tool; the panel starts the tool on the shown device whenever its pane is engaged and
// another device (or surface) is shown.
//
//   auto* panel = new AppDataPanel(devices, devices.appData(), PaneEngagement::of(store, panel), parent);
//
// Main thread only.

#include "App/Model/AppData/AppDataTool.h"
#include "App/Panes/PaneEngagement.h"
#include "App/Panes/Views/HoverRow.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace obrisk {

class DevicesModel;
class EngagedDeviceTask;
class HudBox;
class HudEmpty;
class HudMessage;
class PaneField;
class PaneSegments;
class ToolButton;

// A clickable one-line row: symbol, title (cut in the middle), and a detail at the right end.
class DataRow final : public HoverRow {
public:
    DataRow(const QString& title, std::optional<QString> detail, const QString& symbol,
            std::function<void()> action, QWidget* parent = nullptr);
    QString title() const { return title_; }
    QString detail() const { return detail_.value_or(QString()); }
    QString symbol() const { return symbol_; }
    void click() const { action_(); }
    QSize sizeHint() const override { return {200, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString title_;
    std::optional<QString> detail_;
    QString symbol_;
    std::function<void()> action_;
};

class AppDataPanel final : public QWidget {
public:
    AppDataPanel(DevicesModel& model, AppDataTool& tool, PaneEngagement engagement,
                 QWidget* parent = nullptr);
    ~AppDataPanel() override;

    // The parts a person reads and clicks, for the tests.
    PaneField* appField() const { return appField_; }
    ToolButton* appMenuButton() const { return appMenu_; }
    PaneSegments* tabs() const { return tabs_; }
    ToolButton* resetButton() const { return reset_; }
    ToolButton* reloadButton() const { return reload_; }
    ToolButton* upButton() const { return up_; }
    ToolButton* copyInButton() const { return copyIn_; }
    HudMessage* messageLine() const { return message_; }
    HudEmpty* emptyState() const { return empty_; }
    QLabel* pathLabel() const { return pathLabel_; }
    PaneField* searchField() const { return search_; }
    std::vector<DataRow*> rows() const { return rows_; }
    // The preference editors the search shows, in list order, with their keys.
    std::vector<std::pair<QString, QWidget*>> preferenceEditors() const { return editors_; }
    // Opens an app as the field's Return or the menu does.
    void openApp(const std::string& id);

private:
    void refresh();
    void rebuildList();
    void showMatchingPreferences();
    void start(boost::asio::awaitable<void> operation, const char* what);

    DevicesModel& model_;
    AppDataTool& tool_;
    // Starts the tool on the shown device while the pane is engaged.
    std::unique_ptr<EngagedDeviceTask> starting_;
    HudBox* box_ = nullptr;
    QWidget* header_ = nullptr;
    PaneField* appField_ = nullptr;
    ToolButton* appMenu_ = nullptr;
    PaneSegments* tabs_ = nullptr;
    ToolButton* reset_ = nullptr;
    ToolButton* reload_ = nullptr;
    HudMessage* message_ = nullptr;
    HudEmpty* empty_ = nullptr;
    QWidget* pathBar_ = nullptr;
    ToolButton* up_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    ToolButton* copyIn_ = nullptr;
    PaneField* search_ = nullptr;
    QWidget* listHost_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<DataRow*> rows_;
    // The shown preferences' editors by key, in order; every preference's row and editor.
    std::vector<std::pair<QString, QWidget*>> editors_;
    struct PreferenceItem {
        ControlPreference preference;
        QWidget* widget;
        QWidget* field;
    };
    std::vector<PreferenceItem> preferenceItems_;
    std::vector<QWidget*> listWidgets_;
    // What the list was built from, so a change of anything else leaves it alone.
    std::string builtFrom_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
