#pragma once

// The Studio panel's Capture tab: Record (Stop, Saving) and Screenshot side by side, the framed
// preview of the last still, the frame style controls, the store set buttons once a still exists,
// and "Edit last recording" once a clip exists.
//
//   auto* capture = new CapturePane(StudioModel::shared(), openEditor, parent);
//
// Main thread only.

#include "App/Studio/StudioModel.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;

namespace obrisk {
class MotionValue;
class WidgetMotion;
} // namespace obrisk

namespace obrisk {

class FrameStyleControls;
class PaneButton;

class CapturePane final : public QWidget {
public:
    CapturePane(StudioModel& studio, std::function<void(const CaptureProject&)> openEditor,
                QWidget* parent = nullptr);

    // "Saving" while stopping, "Stop" while recording, else "Record".
    static QString recordTitle(bool isRecording, bool isStopping);

    PaneButton* recordButton() const noexcept { return record_; }
    PaneButton* screenshotButton() const noexcept { return screenshot_; }
    QLabel* preview() const noexcept { return preview_; }
    FrameStyleControls* styleControls() const noexcept { return style_; }
    QWidget* storeRow() const noexcept { return storeRow_; }
    WidgetMotion& previewMotion() noexcept { return *previewMotion_; }
    WidgetMotion& storeMotion() noexcept { return *storeMotion_; }
    // How far the record row has gone towards recording (0: Record, 1: a red Stop), on the quick spring.
    MotionValue& recordMotion() noexcept { return *recordMotion_; }
    PaneButton* editButton() const noexcept { return edit_; }

private:
    void refresh();
    void tintRecord(double recording);

    StudioModel& studio_;
    std::function<void(const CaptureProject&)> openEditor_;
    PaneButton* record_ = nullptr;
    PaneButton* screenshot_ = nullptr;
    QLabel* preview_ = nullptr;
    FrameStyleControls* style_ = nullptr;
    QWidget* storeRow_ = nullptr;
    WidgetMotion* previewMotion_ = nullptr;
    WidgetMotion* storeMotion_ = nullptr;
    MotionValue* recordMotion_ = nullptr;
    PaneButton* edit_ = nullptr;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
