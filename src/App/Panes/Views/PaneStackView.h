#pragma once

// The pane columns of the compact window: one card per hosted group, placed in a column beside the
// device picture on its side of `host`, fitted to the column's height and scrolled with it; the
// rail of group buttons above the right column. Cards are children of `host`, so outside them
// clicks reach the stage below. The geometry is the store's and PaneStackGeometry's; this only
// measures, places and draws.
//
//   PaneStackView panes(PaneStore::of(model.panes()), root, content, summaries);
//   panes.setShown(mode == WindowMode::compact);
//
// Main thread only.

#include "App/Panes/PaneStore.h"
#include "App/Panes/PaneSummary.h"
#include "App/Panes/Views/PaneCardView.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <set>
#include <string>

class QTimer;

namespace obrisk {

class PaneRailView;
class CardMotion;
class WidgetMotion;

class PaneStackView : public QObject {
public:
    PaneStackView(PaneStore& store, QWidget* host, PaneCardView::Content content,
                  PaneSummary::Source summaries);
    ~PaneStackView() override;

    void setShown(bool shown);
    // Measures, fits and places everything now.
    void refresh();
    // Each card reads its collapsed summary again; nothing is measured or moved.
    void refreshSummaries();
    PaneCardView* card(PaneGroup group) const;
    // Where the card is heading (its geometry once its spring has settled).
    QRect cardTarget(PaneGroup group) const;
    PaneRailView* rail() const { return rail_; }
    // The pair's follow switch for the cards that follow a pair member; refreshed on request (the
    // pair changed) and whenever the cards are.
    void setPairSwitch(PanePairSwitch pair);
    void refreshPairSwitch();
    // The device list at the top of the left column while `shows` says so (the Devices button); the
    // left cards then start below it. The list is a child of the host; it is placed, not owned.
    void setDeviceList(QWidget* list, std::function<bool()> shows);
    QWidget* deviceList() const { return list_; }
    // Cards that left are dropped this long after the last one left.
    static constexpr int departMilliseconds = 500;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeColumns();
    // Places the device list over the left column; false while it is not shown.
    bool placeList(double x, double width, double rowHeight, double& listHeight);
    void depart(const std::vector<std::string>& gone);
    void dropDeparted();

    PaneStore& store_;
    QPointer<QWidget> host_;
    PaneCardView::Content content_;
    PaneSummary::Source summaries_;
    std::map<std::string, QPointer<PaneCardView>> cards_;
    std::map<std::string, CardMotion*> motions_; // each a child of its card
    std::map<std::string, double> measured_;
    std::set<std::string> departing_;
    PaneRailView* rail_ = nullptr;
    PanePairSwitch pair_;
    QPointer<QWidget> list_;
    WidgetMotion* listFade_ = nullptr; // the list fades in and out as the Devices button asks
    std::function<bool()> showsList_;
    QTimer* departures_ = nullptr;
    std::vector<Subscription> watches_;
    bool shown_ = true;
    bool refreshing_ = false;
    bool again_ = false;
};

} // namespace obrisk
