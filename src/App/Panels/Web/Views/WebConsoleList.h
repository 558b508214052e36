#pragma once

// The web pane's console section: the last console read's failure while one stands, else the
// page's lines oldest first in a scrolling list that makes rows only for the lines in view and
// keeps the newest in view while the person has not scrolled up, else an empty state.
//
// Main thread only.

#include "DeviceControl/Protocol/ControlWebTypes.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <vector>

class QScrollArea;

namespace obrisk {

class HudEmpty;
class HudMessage;
class VirtualRowList;
class WebConsoleRow;
class WebTool;

class WebConsoleList final : public QWidget {
public:
    explicit WebConsoleList(WebTool& tool, QWidget* parent = nullptr);

    HudMessage* message() const { return message_; }
    HudEmpty* empty() const { return empty_; }
    QScrollArea* scroll() const { return scroll_; }
    VirtualRowList* rows() const { return rows_; }
    // The rows made now, in list order.
    std::vector<WebConsoleRow*> shownRows() const;
    bool isAtBottom() const;

private:
    void refresh();

    WebTool& tool_;
    HudMessage* message_;
    HudEmpty* empty_;
    QScrollArea* scroll_;
    VirtualRowList* rows_;
    std::vector<ControlWebConsoleEntry> shownLines_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
