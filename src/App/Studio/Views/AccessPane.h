#pragma once

// The Studio panel's Access tab: the audit button ("Audit this screen", then "Audit again"), the
// audit's failure line, and once an audit has run the two switches (finding boxes, reading order),
// the summary, one row per finding wrapped to the pane's width (a click picks it out over the
// screen, a second click lets go) and, with the order on, the predicted reading order.
//
//   auto* access = new AccessPane(StudioModel::shared(), parent);
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "App/Studio/StudioModel.h"

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QLabel;

namespace obrisk {

class AuditFindingRow;
class ColumnGlide;
class CountLabel;
class HudMessage;
class PaneButton;

class AccessPane final : public QWidget {
public:
    explicit AccessPane(StudioModel& studio, QWidget* parent = nullptr);

    // "3 to look at", or "Nothing found on this screen."
    static QString summary(std::size_t findings);
    // "VoiceOver order" on iOS devices, "TalkBack order" on Android ones.
    static QString orderTitle(ControlDeviceKind kind);

    PaneButton* auditButton() const noexcept { return audit_; }
    QWidget* results() const noexcept { return results_; }
    const std::vector<AuditFindingRow*>& findingRows() const noexcept { return rows_; }
    QWidget* orderList() const noexcept { return order_; }
    CountLabel* summaryLine() const noexcept { return summary_; }
    HudMessage* messageLine() const noexcept { return message_; }
    // What stays glides to its new place when something above it comes, goes or grows.
    ColumnGlide& glide() const noexcept { return *glide_; }
    // Every motion of the pane reads the time from `clock` (a test's virtual one).
    void setMotionClock(const MotionValue::Clock& clock);

private:
    void refresh();
    void rebuildRows();
    void rebuildOrder();
    // Only the picked row is highlighted.
    void showSelection();

    StudioModel& studio_;
    PaneButton* audit_ = nullptr;
    HudMessage* message_ = nullptr;
    QWidget* results_ = nullptr;
    QCheckBox* showsFindings_ = nullptr;
    QCheckBox* showsOrder_ = nullptr;
    CountLabel* summary_ = nullptr;
    QWidget* rowBox_ = nullptr;
    QWidget* order_ = nullptr;
    QWidget* orderLines_ = nullptr;
    // The message line, the results and the order list fade in and out.
    WidgetMotion* messageMotion_ = nullptr;
    WidgetMotion* resultsMotion_ = nullptr;
    WidgetMotion* orderMotion_ = nullptr;
    ColumnGlide* glide_ = nullptr;
    MotionValue::Clock clock_; // also for the fades of rows to come
    std::vector<AuditFindingRow*> rows_;
    std::vector<std::string> shownFindings_; // ids of the rows shown, in their order

    std::vector<Subscription> watches_;
};

} // namespace obrisk
