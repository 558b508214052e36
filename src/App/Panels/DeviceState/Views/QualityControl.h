#pragma once

// The picture quality control at the end of the device action bar: while the shown device streams
// through the on-device agent and has reported a bitrate, a glass capsule with a dial, the link's
// symbol (Wi-Fi or cable), the quality mode and the bitrate; pressing it opens a small popover
// whose segmented picker (Auto, High, Medium, Low) hands the chosen mode to the device. Without such
// a stream, or with developer mode off, the control takes no room at all.
//
//   actionBar->addTrailing(new QualityControl(model.shown(), model.sessions(),
//   PaneStore::of(model.panes())));
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "App/Panels/DeviceState/QualityRow.h"
#include "Devices/Contract/DeviceBackend.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <optional>
#include <vector>

class QFrame;
class QPushButton;

namespace obrisk {

class PaneStore;
class SessionsModel;
class ShownDeviceModel;

class QualityControl : public QWidget {
    Q_OBJECT

public:
    QualityControl(ShownDeviceModel& shown, SessionsModel& sessions, PaneStore& panes,
                   QWidget* parent = nullptr);
    ~QualityControl() override;

    // The link state drawn now (none: the control is hidden).
    const std::optional<LinkState>& shown() const { return state_; }
    bool choosing() const { return choosing_; }
    // Opens or closes the quality popover, as a press does.
    void toggleChoosing();
    // The open popover and its four mode buttons (empty while closed).
    QFrame* popover() const { return popover_; }
    const std::vector<QPushButton*>& modeButtons() const { return modeButtons_; }
    // How far the control has come in (0 gone, 1 fully shown): it fades in and out, growing from
    // and shrinking to 0.9 unless motion is reduced; once gone it gives its room back.
    double presence() const { return presence_.value(); }
    // How far the row has come from the link state before to the one shown: what stays slides,
    // what changes fades, and changed bitrate digits roll; the capsule's width follows.
    double change() const { return change_.value(); }
    MotionValue& presenceMotion() { return presence_; }
    MotionValue& changeMotion() { return change_; }
    // The clock both motions run by (tests set it).
    void setMotionClock(const MotionValue::Clock& clock);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();
    void openPopover();
    void closePopover();
    void markMode();

    bool moves() const;
    void settled();

    ShownDeviceModel& shown_;
    SessionsModel& sessions_;
    PaneStore& panes_;
    std::optional<LinkState> state_;
    // What the row draws: the last state shown, also while the control fades out.
    std::optional<LinkState> drawn_;
    QualityRow::Row from_;
    QualityRow::Row to_;
    QualityRow::Roll roll_ = QualityRow::Roll::up;
    MotionValue presence_;
    MotionValue change_;
    bool hovering_ = false;
    bool choosing_ = false;
    QFrame* popover_ = nullptr;
    std::vector<QPushButton*> modeButtons_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
