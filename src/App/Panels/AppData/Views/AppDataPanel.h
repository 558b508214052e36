#pragma once

// The App Data tab of the Apps pane: an app id field with a menu of the device's own apps, the
// Files / Preferences / Shortcuts picker, one message line, and the list of the tab in view: the
// app's folders and files (Up, "Copy a File In", a folder opens, a file saves to the download
// folder), its preferences (search, each value edited and sent on Return) or its shortcuts (a
// click runs one). Reset Permissions and Reload sit in the toolbar. Everything lives in the app
// data tool; the panel starts the tool on the shown device whenever its pane is engaged and
// another device (or surface) is shown.
//
//   auto* panel = new AppDataPanel(devices.shownParts(), devices.appData(),
//                                  paneEngagement(store, panel), parent);
//
// Main thread only.

#include "App/Model/AppData/AppDataTool.h"
#include "App/Model/Shown/ShownDeviceParts.h"
#include "App/Panes/PaneEngagement.h"
#include "App/Panes/Views/HoverRow.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace obrisk {

class ElidedLabel;
class EngagedDeviceTask;
class HudBox;
class HudEmpty;
class HudMessage;
class PaneField;
class PaneSegments;
class ToolButton;
class VirtualRowList;

// A clickable one-line row: symbol, title (cut in the middle), and a detail at the right end.
class DataRow final : public HoverRow {
public:
    DataRow(const QString& title, std::optional<QString> detail, const QString& symbol,
            std::function<void()> action, QWidget* parent = nullptr);
    // Shows another entry: the files list binds a row to one entry after another as it scrolls.
    void bind(const QString& title, std::optional<QString> detail, const QString& symbol,
              std::function<void()> action);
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
    AppDataPanel(ShownDeviceParts device, AppDataTool& tool, PaneEngagement engagement,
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
    ElidedLabel* pathLabel() const { return pathLabel_; }
    PaneField* searchField() const { return search_; }
    // The rows of the files (those bound now, in list order) or of the shortcuts.
    std::vector<DataRow*> rows() const;
    // The preferences the search shows, by key in list order, as far as a person scrolls.
    std::vector<QString> listedPreferences() const;
    // The preference editors in view, in list order, with their keys.
    std::vector<std::pair<QString, QWidget*>> preferenceEditors() const;
    // The editor of the listed preference at `index`, scrolled into view.
    PaneField* preferenceEditor(std::size_t index);
    // Opens an app as the field's Return or the menu does.
    void openApp(const std::string& id);

private:
    void refresh();
    void rebuildList();
    void showMatchingPreferences(bool rebindAll);
    void bindFile(DataRow* row, std::size_t index);
    void start(boost::asio::awaitable<void> operation, const char* what);

    ShownDeviceParts device_;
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
    ElidedLabel* pathLabel_ = nullptr;
    ToolButton* copyIn_ = nullptr;
    PaneField* search_ = nullptr;
    QWidget* listHost_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<DataRow*> rows_; // the shortcuts' rows
    std::vector<QWidget*> listWidgets_;
    // The folder's entries, of which only the rows in view exist.
    VirtualRowList* fileList_ = nullptr;
    std::vector<ControlFileEntry> shownEntries_;
    // The preferences the search shows, in order, of which only the rows in view exist; the drafts
    // of preferences whose rows went to others, by domain and key.
    VirtualRowList* preferenceList_ = nullptr;
    std::vector<ControlPreference> matching_;
    std::map<std::string, QString> drafts_;
    // What the list was built from, so a change of anything else leaves it alone.
    std::string builtFrom_;
    std::vector<ControlPreference> builtPreferences_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
