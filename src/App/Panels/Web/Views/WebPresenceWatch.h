#pragma once

// Keeps the web tab's presence up to date while the network pane shows: attached to the network
// panel's content, it has the web tool probe the shown device at once and every 4 s while that
// content is on screen (a collapsed card hides it) and its pane is the engaged one, starting again
// for each new live key and stopping when the content leaves the screen.
//
//   new WebPresenceWatch(webTool, paneEngagement(store, ToolPanel::network), networkContent);
//
// Owned by the content it watches. Main thread only.

#include "App/Panes/PaneEngagement.h"
#include "App/Panes/Views/PaneTask.h"
#include "Runtime/Observable.h"

#include <QObject>

#include <memory>
#include <vector>

class QWidget;

namespace obrisk {

class WebTool;

class WebPresenceWatch final : public QObject {
public:
    WebPresenceWatch(std::shared_ptr<WebTool> tool, PaneEngagement engagement, QWidget* content);
    ~WebPresenceWatch() override;

    bool isWatching() const { return probing_.isRunning(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();

    std::shared_ptr<WebTool> tool_;
    PaneEngagement engagement_;
    QWidget* content_;
    PaneTask probing_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
