#pragma once

// An invisible background that moves its window when the person drags it: borderless windows
// (the stage) and the device windows' headers put one behind their content. Controls in front of
// it keep their own clicks; a press that a child lets through (a label, the gaps of a layout)
// drags as well.
//
//   auto* handle = new WindowDragHandle(header);   // fills the header, below its other children
//
// Main thread only.

#include <QPoint>
#include <QWidget>

namespace obrisk {

class WindowDragHandle : public QWidget {
public:
    explicit WindowDragHandle(QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void press(QMouseEvent* event);
    void moveTo(QMouseEvent* event);
    // Without the window manager's own move, the window follows the pointer from here.
    bool dragging_ = false;
    QPoint grabbed_;
};

} // namespace obrisk
