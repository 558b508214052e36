#pragma once

// The captured requests, newest first, in a list that builds only the rows near the visible part:
// from four rows above the first visible one to five rows past the viewport's end. The list follows
// the newest requests while it is scrolled to the top (an offset of 4 points still counts): scrolled
// further down it tells the session to stop following, which freezes the rows and counts what
// arrives meanwhile; a "3 new" pill over the list then scrolls back to the top. Clicking a row
// selects its request. A few new requests (four at most) fade in and the ones that went fade out;
// a larger jump is shown at once.
//
//   auto* list = new NetworkRowsList(session, parent);
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "Runtime/Observable.h"
#include "SkarvoClient/NetworkRow.h"

#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QScrollArea;

namespace obrisk {

class NetworkRowView;
class NetworkSession;
class PaneButton;
class WidgetMotion;

class NetworkRowsList final : public QWidget {
public:
    static constexpr int rowHeight = 40;
    static constexpr double followSlack = 4;

    struct Window {
        std::size_t start = 0;
        std::size_t end = 0; // exclusive

        friend bool operator==(const Window&, const Window&) = default;
    };

    NetworkRowsList(std::shared_ptr<NetworkSession> session, QWidget* parent = nullptr);

    // The rows built for this scroll state: [max(0, first − 4), min(count, first + ⌊viewport / row⌋ + 5)).
    static Window window(std::size_t firstVisible, double viewport, double rowHeight, std::size_t count);
    static std::size_t firstVisibleAt(double offset, double rowHeight);
    static bool atTop(double offset) { return offset <= followSlack; }

    QScrollArea* scrollArea() const { return scroll_; }
    PaneButton* unseenPill() const { return pill_; }
    bool showsPill() const;
    // The rows built now, top to bottom.
    std::vector<NetworkRowView*> builtRows() const;
    Window shownWindow() const { return window_; }
    // Scrolls back to the top (with the gentle spring, at once under reduced motion).
    void scrollToTop();
    // The time the rows' fades read (tests set it).
    void setMotionClock(MotionValue::Clock clock) { motionClock_ = std::move(clock); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Takes the session's rows as they stand now.
    void rowsChanged();
    void scrolled();
    // Places the window's rows; those whose requests `entering` names fade in.
    void place(const std::function<bool(const NetworkRow&)>& entering = {});
    void showUnseen();

    std::shared_ptr<NetworkSession> session_;
    // Shared with the session, never copied: a capture holds thousands of rows.
    std::shared_ptr<const std::vector<NetworkRow>> rows_ = std::make_shared<const std::vector<NetworkRow>>();
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    PaneButton* pill_ = nullptr;
    WidgetMotion* pillMotion_ = nullptr;
    MotionValue* toTop_ = nullptr;
    std::size_t firstVisible_ = 0;
    double viewport_ = 400;
    bool atTop_ = true;
    Window window_;
    std::map<std::string, NetworkRowView*> built_;
    std::vector<NetworkRowView*> spare_;
    std::vector<Subscription> watches_;
    MotionValue::Clock motionClock_;
    bool listed_ = false; // the first rows are shown as they are
};

} // namespace obrisk
