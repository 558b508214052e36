#pragma once

// A top-level window the shell moves itself: its frame in screen points, the visible frame of its
// screen, whether it is on screen and not covered, and refresh ticks for spring animations. The
// stage window and the device windows are shell windows.
//
//   window->onTick = [&](double timestamp) { follower.tick(timestamp); };
//   window->setFrame({100, 100, 400, 800});
//
// Main thread only.

#include "App/Stage/WindowSpring.h"

#include <QTimer>
#include <QWidget>

#include <functional>

namespace obrisk {

class ShellWindow : public QWidget, public FramedWindow {
public:
    explicit ShellWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~ShellWindow() override;

    // FramedWindow
    bool exists() const override { return !closed_; }
    ShellRect frame() const override;
    void setFrame(const ShellRect& frame) override;
    std::optional<ShellRect> visibleFrame() const override;
    bool isVisible() const override;
    void startTicks() override;
    void stopTicks() override;

    std::function<void(double timestamp)> onTick;
    // The window became the key (active) window, or stopped being it.
    std::function<void()> onBecameKey;
    std::function<void()> onResignedKey;
    // Shown, hidden, covered or uncovered, minimized or restored.
    std::function<void()> onVisibilityChanged;
    // Moved or resized (a quiet moment after the last change, as a live resize ends).
    std::function<void()> onMovedOrResized;
    std::function<void()> onScreenChanged;
    // The window is about to close (by its close button or by the app).
    std::function<void()> onClose;

    // Moved or resized by the person a moment ago (a live move or resize may still run).
    bool isSettling() const { return settle_.isActive(); }

    // Seconds on the monotonic clock: the time stamps of the ticks.
    static double now();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void watchWindowHandle();
    void settleLater();

    QTimer ticks_;
    QTimer settle_;
    bool closed_ = false;
    bool watchingHandle_ = false;
    bool settingFrame_ = false;
    // A frame given before the window was shown: its decorations are known only once it is, so
    // it is given again then.
    std::optional<ShellRect> unshownFrame_;
};

} // namespace obrisk
