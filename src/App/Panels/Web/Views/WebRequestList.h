#pragma once

// The web pane's requests section: why requests are not read on this device when that is so, else
// a summary ("3 requests, 1 failed", its numbers rolling as they change) over a scrolling list that makes
// rows only for the requests in view, else an empty state.
//
// Main thread only.

#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <vector>

class QScrollArea;

namespace obrisk {

class HudEmpty;
class VirtualRowList;
class CountLabel;
class WebRequestRow;
class WebTool;

class WebRequestList final : public QWidget {
public:
    explicit WebRequestList(WebTool& tool, QWidget* parent = nullptr);

    HudEmpty* reason() const { return reason_; }
    HudEmpty* empty() const { return empty_; }
    CountLabel* summary() const { return summary_; }
    QScrollArea* scroll() const { return scroll_; }
    std::vector<WebRequestRow*> shownRows() const;

private:
    void refresh();

    WebTool& tool_;
    HudEmpty* reason_;
    HudEmpty* empty_;
    CountLabel* summary_;
    QScrollArea* scroll_;
    VirtualRowList* rows_;
    std::vector<ControlWebRequest> shown_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
