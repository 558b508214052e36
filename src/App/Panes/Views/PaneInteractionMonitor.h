#pragma once

// Hands every mouse-down and wheel turn in `host`'s window to the pane store, in host coordinates,
// before any view sees it: the store engages the card under the pointer and scrolls a column when
// the turn is over a header; when it says so the event is swallowed. Installed on the application
// for as long as it lives.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <optional>

class QWidget;

namespace obrisk {

class PaneStore;

class PaneInteractionMonitor : public QObject {
public:
    PaneInteractionMonitor(PaneStore& store, QWidget* host);
    ~PaneInteractionMonitor() override;

    // A wheel's vertical travel in points: precise deltas as they are, a notched wheel 16 a line.
    static double wheelDelta(QPoint pixelDelta, QPoint angleDelta);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PaneStore& store_;
    QPointer<QWidget> host_;
    // One event reaches the filter once per widget it propagates to: the store hears it once.
    struct Seen {
        int type = 0;
        unsigned long timestamp = 0;
        double x = 0;
        double y = 0;
        bool operator==(const Seen&) const = default;
    };
    std::optional<Seen> last_;
    bool lastAnswer_ = false;
};

} // namespace obrisk
