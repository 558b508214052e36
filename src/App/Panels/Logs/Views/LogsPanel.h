#pragma once

// The logs tool panel: a filter field, the filter menu (collapse repeats, mute the noisiest
// sources, unmute all) and Clear; the level segments and the scope drop-down; a status row
// ("Showing N of M" and the muted count with its list, the followed app, the filter text's hint);
// one state line (the device's message, or an empty state with its action); and the log table
// with "Latest" over its foot while the person has scrolled away from the newest line. The head is
// disabled, and Clear says why, while the device offers no logs.
//
// The panel keeps the tool polling while it shows and its pane is the engaged one, one run for each
// live key (another device, or the shown one's picture started anew, starts a new run), and re-filters 0.12 s
// after the last keystroke in the filter field. The filter field, the level segments, the message line
// and the empty states are the panes' shared controls; the scope drop-down stays a plain one, as
// it needs a divider between the two scopes and the sources.
//
//   auto* panel = new LogsPanel(tool, [&gate] { return gate.unsupportedReason(ControlFeature::logs); },
//                               paneEngagement(store, ToolPanel::logs), pane);
//
// Main thread only.

#include "App/Panes/PaneEngagement.h"
#include "App/Panes/Views/PaneTask.h"
#include "Runtime/Observable.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace obrisk {

class HudEmpty;
class HudMessage;
class LogTable;
class LogsTool;
class MutedList;
class WidgetMotion;
class PaneField;
class PaneSegments;
class ToolButton;

class LogsPanel final : public QWidget {
public:
    static constexpr int searchDelayMs = 120;
    static constexpr int tableGapHeight = 8;
    using UnsupportedReason = std::function<std::optional<std::string>()>;

    // Without an engagement the panel counts as engaged whenever it shows.
    LogsPanel(LogsTool& tool, UnsupportedReason unsupported, PaneEngagement engagement = {},
              QWidget* parent = nullptr);
    ~LogsPanel() override;

    LogTable* table() const { return table_; }
    MutedList* mutedList() const { return mutedList_; }
    // The texts a person reads, for the tests.
    QString statusText() const;
    QString stateText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    // Polls while on screen and engaged, and only then, a run for each live key.
    void followEngagement();
    void refreshScopes();
    void fillFilterMenu();
    void searchEdited();
    // The "Show Everything" action: no text, every level, every app, nothing muted.
    void showEverything();

    LogsTool& tool_;
    UnsupportedReason unsupported_;
    PaneEngagement engagement_;
    Subscription engagementWatch_;
    Subscription liveKeyWatch_;
    bool onScreen_ = false;
    PaneTask polling_;
    QTimer searchDelay_;
    PaneField* search_;
    QToolButton* filterMenuButton_;
    QMenu* filterMenu_;
    QWidget* head_;
    ToolButton* clear_;
    PaneSegments* levels_;
    QComboBox* scopes_;
    QLabel* counts_;
    QToolButton* muted_;
    MutedList* mutedList_;
    WidgetMotion* mutedMotion_;
    QLabel* scopeNote_;
    QLabel* hint_;
    HudMessage* message_;
    HudEmpty* waiting_;
    HudEmpty* noMatch_;
    HudEmpty* noFront_;
    LogTable* table_;
    QWidget* tableGap_;
    std::vector<Subscription> subscriptions_;
    bool updatingScopes_ = false;
    bool scopesOfferFront_ = true; // what the scope choices were last made for
};

} // namespace obrisk
