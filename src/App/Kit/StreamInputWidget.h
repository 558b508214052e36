#pragma once

// The transparent layer over a streamed device picture: it turns Qt's mouse, wheel, pinch and key
// events into the input view's calls and shows the pinch guide while Alt (the option key) is held
// over the picture. Ctrl plays the command key: Ctrl+V pastes the clipboard's text as typing, and
// other Ctrl combinations stay the window's shortcuts.
//
//   auto* layer = new StreamInputWidget(videoView);           // same geometry as the video view
//   layer->input().send = ...;  layer->input().agentGate = gate;
//   layer->input().screenRect = [videoView] { return shellRect(videoView->screenRect()); };
//
// Paused, it lets every mouse event through to what lies below and takes no keyboard focus.
// Main thread only.

#include "Devices/Stream/InputView.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

namespace obrisk {

class PinchGuideView;

class StreamInputWidget : public QWidget {
public:
    // `input` lets another device kind replace the sending operations; a plain input view otherwise.
    explicit StreamInputWidget(QWidget* parent = nullptr, std::unique_ptr<InputView> input = nullptr);
    ~StreamInputWidget() override;

    InputView& input() { return *input_; }
    PinchGuideView& pinchGuide() { return *guide_; }
    void setPaused(bool paused);

    // The Android key code of the Qt keys sent as key presses: Return and Enter, Backspace, Delete,
    // Tab, Escape (back), the arrows, Home, End, Page Up and Page Down.
    static std::optional<std::uint32_t> androidKeycode(int qtKey);
    static PointerModifiers modifiers(Qt::KeyboardModifiers qt);
    // Where a trackpad's pinch stands, for the native gestures that are one; none for the others.
    static std::optional<InputView::MagnifyPhase> magnifyPhase(Qt::NativeGestureType type);
    // Shift, Control, Alt and Meta: a press or release that may show or hide the pinch guide.
    static bool isModifierKey(int key);
    // The pointer's place in `widget` now, when it is over the widget's visible window.
    static std::optional<ShellPoint> pointerOver(const QWidget& widget);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift-Tab belong to the phone while it has the focus, not to the window's focus chain.
    bool focusNextPrevChild(bool next) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static std::optional<std::string> clipboardText();

    std::unique_ptr<InputView> input_;
    PinchGuideView* guide_ = nullptr;
};

} // namespace obrisk
