#pragma once

// The network pane: the shown device's captured requests through the companion hub. The panel
// captures nothing itself: the app's one network tool keeps a session per device, and the panel
// opens the shown device's session, shows it (setup states, filter, rows, a request's detail),
// feeds the pane's request and failure counts with the rows it shows, and hands the session back
// when its pane stops being engaged or the panel goes, so that the tool stops the capture after its
// minute of grace. "Open in Skarvo Studio" stands at the top right while the studio is installed.
//
// Several panels may live at once; the one that appeared last holds the pane's attachment and is
// the only one that opens, releases and counts.
//
//   auto* panel = new NetworkPanel(tool, target, store.networkState(),
//                                  paneEngagement(store, ToolPanel::network), SkarvoLinks::live(),
//                                  parent);
//
// Main thread only.

#include "App/Panels/Network/NetworkTarget.h"
#include "App/Panels/Network/Views/SkarvoLinks.h"
#include "App/Panes/PaneEngagement.h"
#include "Runtime/Observable.h"
#include "Runtime/UUID.h"
#include "SkarvoClient/NetworkRow.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class HudBox;
class HudEmpty;
class NetworkContent;
class NetworkPaneState;
class NetworkSession;
class NetworkTool;
class ToolButton;

class NetworkPanel final : public QWidget {
public:
    // The shown device as the network pane serves it, and a call whenever it may have changed.
    struct Target {
        std::function<std::optional<NetworkTarget>()> current;
        std::function<std::vector<Subscription>(std::function<void()>)> watch;
    };

    NetworkPanel(std::shared_ptr<NetworkTool> tool, Target target, NetworkPaneState& state,
                 PaneEngagement engagement, SkarvoLinks links, QWidget* parent = nullptr);
    ~NetworkPanel() override;

    const UUID& owner() const { return owner_; }
    // The device served now: none while the pane is not engaged.
    std::optional<NetworkTarget> target() const;
    ToolButton* studioButton() const { return studio_; }
    bool offersStudio() const;
    HudEmpty* emptyState() const { return empty_; }
    NetworkContent* content() const { return content_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void targetChanged();
    void engagementChanged();
    void openShown();
    void release();
    void refresh();
    // "Open in Skarvo Studio" while the studio is installed, as it is now.
    void showStudio();
    void count();
    void count(const std::vector<NetworkRow>& rows);

    std::shared_ptr<NetworkTool> tool_;
    Target source_;
    NetworkPaneState& state_;
    PaneEngagement engagement_;
    SkarvoLinks links_;
    UUID owner_;
    bool engaged_ = false;
    std::optional<std::string> targetID_;
    HudBox* box_ = nullptr;
    QWidget* body_ = nullptr;
    ToolButton* studio_ = nullptr;
    HudEmpty* empty_ = nullptr;
    NetworkContent* content_ = nullptr;
    std::shared_ptr<NetworkSession> shown_;
    Subscription rowsWatch_;
    Subscription stateWatch_; // the studio may have been installed since the panel last looked
    std::vector<Subscription> watches_;
};

} // namespace obrisk
