#pragma once

// What the network pane shows for one capture session: the detail of the selected request, or else
// the list: the setup states on top and, once there is traffic to show (the session is live, has
// rows, or the person searches or keeps only errors), the filter bar and the rows, 300 points tall.
// The detail takes 300 points too, and Back returns to the list scrolled to the top.
//
//   auto* content = new NetworkContent(session, SkarvoLinks::live(), parent);
//
// Main thread only.

#include "App/Panels/Network/Views/SkarvoLinks.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace obrisk {

class NetworkDetail;
class NetworkFilterBar;
class NetworkRowsList;
class WidgetMotion;
class NetworkSession;
class NetworkStateView;

class NetworkContent final : public QWidget {
public:
    static constexpr int hostedHeight = 300;

    NetworkContent(std::shared_ptr<NetworkSession> session, SkarvoLinks links, QWidget* parent = nullptr);

    // Traffic shows once the session is live, has rows, or the filter searches or keeps only
    // errors; a chosen app alone does not count.
    static bool showsTraffic(const NetworkSession& session);
    static bool showsTraffic(const NetworkSession& session, bool rowsEmpty);

    const std::shared_ptr<NetworkSession>& session() const { return session_; }
    // The list's parts while the list shows, else null.
    NetworkStateView* stateView() const { return state_; }
    NetworkFilterBar* filterBar() const { return filter_; }
    NetworkRowsList* rowsList() const { return rows_; }
    // The detail while a request is selected, else null.
    NetworkDetail* detail() const { return detail_; }
    bool trafficShown() const;

private:
    void refresh();
    void showList();
    void showDetail();
    void fitTraffic();
    // The list and the detail take turns sideways: the detail comes in from the trailing edge as
    // the list leaves toward the leading one, and back; under reduced motion both only fade.
    void enter(QWidget* widget, double from);
    void leave(QWidget* widget, double toward);

    std::shared_ptr<NetworkSession> session_;
    SkarvoLinks links_;
    QVBoxLayout* column_ = nullptr;
    QWidget* list_ = nullptr;
    NetworkStateView* state_ = nullptr;
    NetworkFilterBar* filter_ = nullptr;
    NetworkRowsList* rows_ = nullptr;
    WidgetMotion* filterMotion_ = nullptr;
    WidgetMotion* rowsMotion_ = nullptr;
    NetworkDetail* detail_ = nullptr;
    std::optional<std::string> detailID_;
    bool rowsEmpty_ = true;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
