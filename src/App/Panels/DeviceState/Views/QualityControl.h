#pragma once

// The picture quality control at the end of the device action bar: while the shown device streams
// through the on-device agent and has reported a bitrate, a glass capsule with a dial, the link's
// symbol (Wi-Fi or cable), the quality mode and the bitrate; pressing it opens a small popover
// whose segmented picker (Auto, High, Medium, Low) hands the chosen mode to the device. Without such
// a stream, or with developer mode off, the control takes no room at all.
//
//   actionBar->addTrailing(new QualityControl(model));
//
// Main thread only.

#include "App/Model/DeviceBackend.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <optional>
#include <vector>

class QFrame;
class QPushButton;
class QVariantAnimation;

namespace obrisk {

class DevicesModel;

class QualityControl : public QWidget {
    Q_OBJECT

public:
    explicit QualityControl(DevicesModel& model, QWidget* parent = nullptr);
    ~QualityControl() override;

    // The link state drawn now (none: the control is hidden).
    const std::optional<LinkState>& shown() const { return state_; }
    bool choosing() const { return choosing_; }
    // Opens or closes the quality popover, as a press does.
    void toggleChoosing();
    // The open popover and its four mode buttons (empty while closed).
    QFrame* popover() const { return popover_; }
    const std::vector<QPushButton*>& modeButtons() const { return modeButtons_; }
    // How far the control has come in (0 gone, 1 fully shown): it fades in, growing from 0.9 unless
    // motion is reduced; it goes at once, giving its room back.
    double presence() const { return presence_; }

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

    DevicesModel& model_;
    std::optional<LinkState> state_;
    double presence_ = 0;
    QVariantAnimation* motion_ = nullptr;
    bool hovering_ = false;
    bool choosing_ = false;
    QFrame* popover_ = nullptr;
    std::vector<QPushButton*> modeButtons_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
