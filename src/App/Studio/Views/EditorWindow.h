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

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QSlider;

namespace obrisk {

class FrameStyleControls;
class HudMessage;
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
// drag elsewhere scrubs.
class TrimBar final : public QWidget {
public:
    explicit TrimBar(EditorModel& model, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {400, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Moves the handles' stand-ins for screen readers onto the painted handles.
    void placeHandles();
    EditorModel& model_;
    // Absent while no handle is held; true for the start handle.
    std::optional<bool> heldHandle_;
    // The handles are painted; these invisible children name them ("Trim start", "Trim end").
    QWidget* startHandle_ = nullptr;
    QWidget* endHandle_ = nullptr;
    std::vector<Subscription> watches_;
};

class EditorView final : public QWidget {
public:
    // `surface` is the one the model's player shows into; the view takes it in.
    EditorView(std::shared_ptr<EditorModel> model, PlayerSurface* surface, QWidget* parent = nullptr);

    EditorModel& model() { return *model_; }
    PlayerSurface* surface() const noexcept { return surface_; }
    PaneButton* exportButton() const noexcept { return export_; }
    QLabel* keptLabel() const noexcept { return kept_; }
    QLabel* recordedLabel() const noexcept { return recorded_; }
    TrimBar* trimBar() const noexcept { return trim_; }
    FrameStyleControls* styleControls() const noexcept { return style_; }

private:
    void refresh();

    std::shared_ptr<EditorModel> model_;
    PlayerSurface* surface_ = nullptr;
    ToolButton* play_ = nullptr;
    QLabel* kept_ = nullptr;
    TrimBar* trim_ = nullptr;
    FrameStyleControls* style_ = nullptr;
    QCheckBox* touches_ = nullptr;
    QSlider* zoom_ = nullptr;
    QSlider* across_ = nullptr;
    QSlider* down_ = nullptr;
    PaneButton* export_ = nullptr;
    HudMessage* error_ = nullptr;
    QLabel* recorded_ = nullptr;
    std::vector<Subscription> watches_;
};

namespace EditorWindow {

// Makes the model of a newly opened editor, with its player showing into `surface`.
using ModelMaker =
    std::function<std::shared_ptr<EditorModel>(const CaptureProject& project, PlayerSurface& surface)>;

// Opens the editor of `project`, or raises the one already open for it (which keeps its own model).
QWidget* show(const CaptureProject& project, const ModelMaker& makeModel);
// The open editor of a capture, and its content, if any.
QWidget* find(const UUID& id);
EditorView* findView(const UUID& id);
// Models on the real movie: our own player, the media work on the blocking pool, finished exports
// shown in the shared capture thumbnail. A movie that cannot be read opens no editor (none).
ModelMaker movieModels(Executor executor);

} // namespace EditorWindow

} // namespace obrisk
