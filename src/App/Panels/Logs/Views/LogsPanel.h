#pragma once

// The logs tool panel: a filter field, the filter menu (collapse repeats, mute the noisiest
// sources, unmute all) and Clear; the level segments and the scope drop-down; a status row
// ("Showing N of M", the muted count with its list, the followed app); one state line (the
// device's message, or an empty state with its action); and the log table with "Latest" while the
// person has scrolled away from the newest line.
//
// The panel keeps the tool polling while it shows and its pane is the engaged one, and re-filters 0.12 s
// after the last keystroke in the filter field. The level segments, drop-down and empty state are plain
// widgets for now, each made in one place so the panes' shared controls can take their places.
//
//   auto* panel = new LogsPanel(tool, [&gate] { return gate.unsupportedReason(ControlFeature::logs); },
//                               PaneEngagement::of(store, ToolPanel::logs), pane);
//
// Main thread only.

#include "App/Panes/PaneEngagement.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace obrisk {

class LogTable;
class LogsTool;

class LogsPanel final : public QWidget {
public:
    static constexpr int searchDelayMs = 120;
    using UnsupportedReason = std::function<std::optional<std::string>()>;

    // Without an engagement the panel counts as engaged whenever it shows.
    LogsPanel(LogsTool& tool, UnsupportedReason unsupported, PaneEngagement engagement = {},
              QWidget* parent = nullptr);
    ~LogsPanel() override;

    LogTable* table() const { return table_; }
    // The texts a person reads, for the tests.
    QString statusText() const;
    QString stateText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    // Polls while on screen and engaged, and only then.
    void followEngagement();
    void refreshScopes();
    void fillFilterMenu();
    void fillMutedMenu();
    void searchEdited();
    void stateAction();

    LogsTool& tool_;
    UnsupportedReason unsupported_;
    PaneEngagement engagement_;
    Subscription engagementWatch_;
    bool onScreen_ = false;
    MainTask polling_;
    QTimer searchDelay_;
    QLineEdit* search_;
    QToolButton* filterMenuButton_;
    QMenu* filterMenu_;
    QPushButton* clear_;
    QButtonGroup* levels_;
    QComboBox* scopes_;
    QLabel* counts_;
    QToolButton* muted_;
    QMenu* mutedMenu_;
    QLabel* scopeNote_;
    QLabel* state_;
    QPushButton* stateButton_;
    LogTable* table_;
    QPushButton* latest_;
    std::vector<Subscription> subscriptions_;
    bool updatingScopes_ = false;
};

} // namespace obrisk
