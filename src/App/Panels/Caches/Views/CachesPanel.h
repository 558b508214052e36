#pragma once

// The Caches tab of the Build card: the developer caches the tool measured, largest first, each
// with its risk dot, name and size, and a clear in two steps (the row's "Clear" under the pointer,
// then a confirmation that says what clearing costs and which folder it empties). Above the list
// stand the tool's failure, the caches left out for safety and, while the first measurement runs,
// "Measuring…". The panel measures when it comes on screen with nothing measured yet, and stops
// that measurement when it goes.
//
//   auto* panel = new CachesPanel(cachesTool, devices.main().executor(), parent);
//
// Main thread only.

#include "App/Panes/Views/HoverRow.h"
#include "DeviceManagement/CacheModels.h"
#include "Runtime/Executors.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace obrisk {

class CachesTool;
class HudConfirm;
class HudMessage;
class ProgressRing;
class ToolButton;
class WidgetMotion;

// One cache of the list; its hover state starts false whenever the list is measured again.
class CacheRow final : public HoverRow {
public:
    CacheRow(std::shared_ptr<CachesTool> tool, CacheItem item, Executor main, QWidget* parent = nullptr);

    const CacheItem& item() const { return item_; }
    // The parts a person reads and clicks, for the tests.
    QLabel* titleLabel() const { return title_; }
    // The size line, or none for a cache without a size.
    std::optional<QString> sizeText() const;
    QColor riskColour() const;
    ToolButton* clearButton() const { return clear_; }
    bool showsClear() const;
    bool showsProgress() const;
    HudConfirm* confirmation() const { return confirm_; }
    // The confirmation that was closed and is on its way out, until the next one closes.
    HudConfirm* leavingConfirmation() const { return leaving_; }
    // Where every motion of the row reads the time (a test's clock); the live clock without one.
    void setMotionClock(std::function<double()> clock);
    // A row that joins a list on screen fades in on the gentle spring.
    void fadeIn();
    WidgetMotion* arrival() const { return arrival_; }
    // Brings the row up to the tool's confirmation and clear.
    void refresh();

protected:
    void hoverChanged() override { refresh(); }

private:
    std::shared_ptr<CachesTool> tool_;
    CacheItem item_;
    Executor main_;
    QVBoxLayout* column_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* size_ = nullptr;
    ProgressRing* progress_ = nullptr;
    ToolButton* clear_ = nullptr;
    WidgetMotion* clearMotion_ = nullptr;
    HudConfirm* confirm_ = nullptr;
    HudConfirm* leaving_ = nullptr;
    WidgetMotion* arrival_ = nullptr;
    std::function<double()> motionClock_;
};

class CachesPanel final : public QWidget {
public:
    CachesPanel(std::shared_ptr<CachesTool> tool, Executor main, QWidget* parent = nullptr);
    ~CachesPanel() override;

    // The parts a person reads and clicks, for the tests.
    ToolButton* rescanButton() const { return rescan_; }
    HudMessage* errorLine() const { return error_; }
    HudMessage* skippedLine() const { return skipped_; }
    QWidget* measuringLine() const { return measuring_; }
    // The rows in the tool's order.
    const std::vector<CacheRow*>& rows() const { return rows_; }
    // The clock every row's motion reads (a test's); the live clock without one.
    void setMotionClock(std::function<double()> clock) { motionClock_ = std::move(clock); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void rebuildRows();

    std::shared_ptr<CachesTool> tool_;
    Executor main_;
    ToolButton* rescan_ = nullptr;
    HudMessage* error_ = nullptr;
    HudMessage* skipped_ = nullptr;
    QWidget* measuring_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    std::vector<CacheRow*> rows_;
    std::function<double()> motionClock_;
    // The measurement started because the panel came on screen with nothing measured.
    MainTask firstScan_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
