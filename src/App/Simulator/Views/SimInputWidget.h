#pragma once

// The transparent layer over a simulator's picture that turns the person's mouse, keys and
// trackpad into the input view's calls, with points as fractions of the picture rectangle.
//
//   SimInputWidget layer(backend->input(), [&] { return screen.currentLayout().shown; }, &screen);
//
// A press outside the picture does nothing; a press inside ends any touch in progress first, then
// touches down; dragging moves; releasing lifts. While the input takes a second finger (the direct
// route), an Alt-drag (the option key) is a pinch mirrored through the screen's centre, Alt+Shift a
// two-finger pan, and a trackpad's pinch two fingers spreading or closing, with the pinch guide
// showing where the fingers land, as over the streamed devices. Keys on the usage table are pressed
// as keys, other keys without Control (the command key here) are typed as their text. On a watch,
// vertical scrolling turns the crown. Main thread only.

#include "Devices/Simulator/Input/SimInputView.h"
#include "Devices/Simulator/Screen/SimScreenLayout.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace obrisk {

class InputView;
class PinchGuideView;

class SimInputWidget : public QWidget {
public:
    SimInputWidget(SimInputView& input, std::function<SimRect()> screenRect, QWidget* parent = nullptr);
    ~SimInputWidget() override;

    PinchGuideView& pinchGuide() const { return *guide_; }

    // The keyboard usage of a key on the table (Return, Enter, Escape, Backspace, Tab, Delete, arrows).
    static std::optional<std::uint32_t> usageOfKey(int key);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Tab and Shift-Tab belong to the simulator while it has the focus, not to the window's focus chain.
    bool focusNextPrevChild(bool next) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    std::optional<SimHID::Point> fraction(QPointF at, bool clampInside) const;

    SimInputView& input_;
    std::function<SimRect()> screenRect_;
    // The streamed devices' pointer rules (touches, finger pairs, the guide), sending to `input_`.
    std::unique_ptr<InputView> pointer_;
    PinchGuideView* guide_ = nullptr;
};

} // namespace obrisk
