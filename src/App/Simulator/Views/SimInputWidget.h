#pragma once

// The transparent layer over a simulator's picture that turns the person's mouse, keys and
// trackpad into the input view's calls, with points as fractions of the picture rectangle.
//
//   SimInputWidget layer(backend->input(), [&] { return screen.currentLayout().shown; }, &screen);
//
// A press outside the picture does nothing; a press inside ends any touch in progress first, then
// touches down; dragging moves; releasing lifts. Keys on the usage table are pressed as keys, other
// keys without Control (the command key here) are typed as their text. On a watch, vertical
// scrolling turns the crown. Main thread only.

#include "Devices/Simulator/Input/SimInputView.h"
#include "Devices/Simulator/Screen/SimScreenLayout.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace obrisk {

class SimInputWidget : public QWidget {
public:
    SimInputWidget(SimInputView& input, std::function<SimRect()> screenRect, QWidget* parent = nullptr);

    // The keyboard usage of a key on the table (Return, Enter, Escape, Backspace, Tab, Delete, arrows).
    static std::optional<std::uint32_t> usageOfKey(int key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift-Tab belong to the simulator while it has the focus, not to the window's focus chain.
    bool focusNextPrevChild(bool next) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    std::optional<SimHID::Point> fraction(QPointF at, bool clampInside) const;

    SimInputView& input_;
    std::function<SimRect()> screenRect_;
    bool touching_ = false;
};

} // namespace obrisk
