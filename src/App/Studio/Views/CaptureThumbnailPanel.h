#pragma once

// The capture thumbnail's floating window: a frameless, translucent tool window that never takes
// focus, kept above other windows 12 points inside the bottom-right corner of the screen's free
// area. It paints the shown picture with rounded corners, the status text in a capsule at its
// bottom left (a spinner while the file is being prepared) and, under the pointer, "Show in Folder"
// and "Dismiss" at its top right. A click edits, a drag carries the file to other apps. The content
// comes and goes on the gentle spring, fading, growing from 0.9 and moving in from the right edge (only
// fading under reduced motion); the buttons come and go on the quick spring, fading and growing from
// 0.8; a new status text cross-fades with the old one on the quick spring; while the file is being
// prepared a spinner turns before the text.
//
//   auto* panel = new CaptureThumbnailPanel(CaptureThumbnail::shared(main.executor()));
//   CaptureThumbnail::shared().setPanel(panel);
//
// Main thread only.

#include "App/Kit/Look/StageMotion.h"
#include "App/Studio/CaptureThumbnail.h"

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <vector>

namespace obrisk {

class MotionValue;
class ToolButton;

class CaptureThumbnailPanel final : public QWidget, public CaptureThumbnail::Panel {
public:
    explicit CaptureThumbnailPanel(CaptureThumbnail& thumbnail, QWidget* parent = nullptr);
    ~CaptureThumbnailPanel() override;

    void present(double width, double height) override;
    void orderOut() override;
    void reveal(const std::filesystem::path& file) override;

    // The picture's rectangle: the panel inset by 12 points, the picture fitted in it.
    QRectF pictureRect() const;
    // How far in the content is (0 gone, 1 in) and its look now; the same for the buttons.
    MotionValue& contentMotion() { return *content_; }
    StageMotion::Look contentLook() const;
    MotionValue& buttonsMotion() { return *buttons_; }
    // How far the status text has come from the one before (1 at rest).
    MotionValue& detailMotion() { return *detailChange_; }
    StageMotion::Look buttonsLook() const;
    // Whether the spinner before the text turns now (while the capture is being prepared).
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void placeButtons();
    void spinWhilePreparing();

    CaptureThumbnail& thumbnail_;
    ToolButton* reveal_ = nullptr;
    ToolButton* dismiss_ = nullptr;
    QTimer* spin_ = nullptr;
    int spinAngle_ = 0;
    MotionValue* content_ = nullptr;
    MotionValue* buttons_ = nullptr;
    // The status text cross-fades from the one shown before.
    MotionValue* detailChange_ = nullptr;
    QString shownDetail_;
    QString previousDetail_;
    std::optional<QPoint> pressedAt_;
    std::vector<Subscription> watches_;
};

} // namespace obrisk
