#pragma once

// The web pane: which page of the shown device the person looks at, the lines it writes to its
// console and the requests it makes. At the top right "Clear console" (disabled while the requests
// show); then the page picker ("Front page" and each page, only with two or more pages), the page's
// header and the Console / Requests switch with their counts; under them the chosen section's list,
// 300 points tall. All state is the web tool's; the panel writes the person's choices back into it
// and keeps the tool polling while it is on screen and its pane is the engaged one, starting again
// for each new live key of the shown device.
//
//   auto* panel = new WebPanel(webTool, paneEngagement(store, ToolPanel::web), pane);
//
// Main thread only.

#include "App/Panes/PaneEngagement.h"
#include "App/Panes/Views/PaneTask.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class HudBox;
class PaneSegments;
class ToolButton;
class TopEdgeSlide;
class WebConsoleList;
class WebPageHeader;
class WebRequestList;
class WebSectionSlide;
class WebTool;
template <class Value>
class PaneOptionsOf;

class WebPanel final : public QWidget {
public:
    using PagePicker = PaneOptionsOf<std::optional<std::string>>;
    static constexpr int listHeight = 300;

    // Without an engagement the panel counts as engaged whenever it shows.
    WebPanel(std::shared_ptr<WebTool> tool, PaneEngagement engagement = {}, QWidget* parent = nullptr);
    ~WebPanel() override;

    // The parts a person reads and clicks, for the tests.
    PagePicker* picker() const { return picker_; }
    TopEdgeSlide* pickerSlide() const { return pickerSlide_; }
    WebPageHeader* header() const { return header_; }
    PaneSegments* sections() const { return sections_; }
    ToolButton* clearButton() const { return clear_; }
    WebConsoleList* consoleList() const { return console_; }
    WebRequestList* requestList() const { return requests_; }
    // The section list shown now, and the area that slides between the two.
    QWidget* shownList() const;
    WebSectionSlide* listArea() const { return lists_; }
    bool isPolling() const { return polling_.isRunning(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void follow();

    std::shared_ptr<WebTool> tool_;
    PaneEngagement engagement_;
    PaneTask polling_;
    bool onScreen_ = false;
    HudBox* box_;
    ToolButton* clear_;
    PagePicker* picker_;
    TopEdgeSlide* pickerSlide_;
    WebPageHeader* header_;
    PaneSegments* sections_;
    WebSectionSlide* lists_;
    WebConsoleList* console_;
    WebRequestList* requests_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
