#pragma once

// The clip editor: one window per capture, 860 × 660 at first and never under 760 × 520. Left, the
// player with the trim bar (thumbnails, the kept range between two yellow-outlined handles, the
// playhead) and the transport row; right, the frame style for store videos, the touch switch, the
// reframe sliders, the export button and what was recorded.
//
//   EditorWindow::show(project, makeModel);     // opens it, or brings the open one forward
//
// Main thread only.

#include "App/Studio/EditorModel.h"
#include "App/Studio/TrimBarGeometry.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QSlider;

namespace obrisk {

class CountLabel;
class FrameStyleControls;
class HudMessage;
class MotionValue;
class TopEdgeSlide;
class MovieClipPlayer;
class PaneButton;
class ToolButton;

// Shows the player's pictures fitted inside, on black, with rounded corners.
class PlayerSurface final : public QWidget {
public:
    explicit PlayerSurface(QWidget* parent = nullptr);
    void present(const QImage& picture);
    const QImage& picture() const noexcept { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

// The thumbnail strip with the trim handles and the playhead. Dragging a handle trims; a click or
// drag elsewhere scrubs. The held handle grows to 1.15 on the quick spring; the strip fades in when
// its thumbnails come, and the kept part's edges glide on the gentle spring when they change while no
// handle is held (under a held one they follow the pointer).
class TrimBar final : public QWidget {
public:
    static constexpr double heldScale = 1.15;
    // The widget reaches this far beyond the bar on both sides: a handle at either end of the clip
    // stands half outside the bar, and takes presses beyond it.
    static constexpr double overhang = TrimBarGeometry::handleWidth / 2 + TrimBarGeometry::handleReach;

    explicit TrimBar(EditorModel& model, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {400 + 2 * static_cast<int>(overhang), 48}; }

    // The bar's own width, and where a time lies on it in the widget's points.
    double barWidth() const;
    double positionOf(double time) const;

    // Absent while no handle is held; true for the start handle.
    std::optional<bool> heldHandle() const { return heldHandle_; }
    MotionValue& handleScale(bool isStart) { return isStart ? *startScale_ : *endScale_; }
    MotionValue& stripOpacity() { return *strip_; }
    // The kept part's edges as drawn now, in seconds.
    MotionValue& shownEdge(bool isStart) { return isStart ? *shownStart_ : *shownEnd_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Moves the handles' stand-ins for screen readers onto the painted handles.
    void placeHandles();
    void hold(std::optional<bool> handle);
    void follow(const CaptureProject& project);
    EditorModel& model_;
    std::optional<bool> heldHandle_;
    // The handles are painted; these invisible children name them ("Trim start", "Trim end").
    QWidget* startHandle_ = nullptr;
    QWidget* endHandle_ = nullptr;
    MotionValue* startScale_ = nullptr;
    MotionValue* endScale_ = nullptr;
    MotionValue* strip_ = nullptr;
    MotionValue* shownStart_ = nullptr;
    MotionValue* shownEnd_ = nullptr;
    std::size_t thumbnailCount_ = 0;
    std::vector<Subscription> watches_;
};

class EditorView final : public QWidget {
public:
    // `surface` is the one the model's player shows into; the view takes it in.
    EditorView(std::shared_ptr<EditorModel> model, PlayerSurface* surface, QWidget* parent = nullptr);

    EditorModel& model() { return *model_; }
    PlayerSurface* surface() const noexcept { return surface_; }
    PaneButton* exportButton() const noexcept { return export_; }
    CountLabel* keptLabel() const noexcept { return kept_; }
    // The red line under the export button, in its holder that brings it in and out.
    HudMessage* errorLine() const noexcept { return error_; }
    TopEdgeSlide* errorHolder() const noexcept { return errorHolder_; }
    QLabel* recordedLabel() const noexcept { return recorded_; }
    TrimBar* trimBar() const noexcept { return trim_; }
    FrameStyleControls* styleControls() const noexcept { return style_; }

private:
    void refresh();

    std::shared_ptr<EditorModel> model_;
    PlayerSurface* surface_ = nullptr;
    ToolButton* play_ = nullptr;
    CountLabel* kept_ = nullptr;
    TrimBar* trim_ = nullptr;
    FrameStyleControls* style_ = nullptr;
    QCheckBox* touches_ = nullptr;
    QSlider* zoom_ = nullptr;
    QSlider* across_ = nullptr;
    QSlider* down_ = nullptr;
    PaneButton* export_ = nullptr;
    HudMessage* error_ = nullptr;
    TopEdgeSlide* errorHolder_ = nullptr;
    QLabel* recorded_ = nullptr;
    std::vector<Subscription> watches_;
};

namespace EditorWindow {

// Makes the model of a newly opened editor, with its player showing into `surface`.
using ModelMaker =
    std::function<std::shared_ptr<EditorModel>(const CaptureProject& project, PlayerSurface& surface)>;

// In a self-test run editors open behind the other windows and take no focus. Set once at start.
void setSelfTest(bool selfTest);
// Opens the editor of `project`, or raises the one already open for it (which keeps its own model).
QWidget* show(const CaptureProject& project, const ModelMaker& makeModel);
// The open editor of a capture, and its content, if any.
QWidget* find(const UUID& id);
EditorView* findView(const UUID& id);
// Models on the real movie: our own player, the media work on the blocking pool, finished exports
// shown in the shared capture thumbnail. A movie that cannot be read still opens its editor, which
// says why it shows nothing.
ModelMaker movieModels(Executor executor);

} // namespace EditorWindow

} // namespace obrisk
