#pragma once

// The Studio panel's Access tab: the audit button ("Audit this screen", then "Audit again"), the
// audit's failure line, and once an audit has run the two switches (finding boxes, reading order),
// the summary, one row per finding wrapped to the pane's width (a click picks it out over the
// screen, a second click lets go) and, with the order on, the predicted reading order.
//
//   auto* access = new AccessPane(StudioModel::shared(), parent);
//
// Main thread only.

#include "App/Studio/StudioModel.h"

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QLabel;

namespace obrisk {

class AuditFindingRow;
class CountLabel;
class HudMessage;
class PaneButton;
class WidgetMotion;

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
    std::vector<AuditFindingRow*> rows_;
    std::vector<std::string> shownFindings_; // ids of the rows shown, to tell new findings

    std::vector<Subscription> watches_;
};

} // namespace obrisk
