/*
 * Turns Qt's window events into the plain callbacks and outer-frame geometry the shell works with.
 * Two timers drive it: a repeating one hands out time stamps while ticks are started, and a
 * single-shot one reports that a run of moves or resizes has ended. Visibility is gathered from
 * several sources (show, hide, state change and the native window's expose events), and these
 * report through one callback that carries no state, so a listener asks isVisible() itself. Frames
 * set by code are kept apart from other moves by a flag.
 */
#include "App/Shell/Views/ShellWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <utility>

namespace obrisk {

namespace {

// About the display's refresh; the springs integrate by the real time between ticks.
constexpr int shellTickMilliseconds = 16;
// A pause this long after the last move or resize counts as the end of a live move or resize.
constexpr int shellSettleMilliseconds = 250;

} // namespace

ShellWindow::ShellWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags | Qt::Window) {
    ticks_.setTimerType(Qt::PreciseTimer);
    ticks_.setInterval(shellTickMilliseconds);
    connect(&ticks_, &QTimer::timeout, this, [this] {
        if (onTick) {
            onTick(now());
        }
    });
    settle_.setSingleShot(true);
    settle_.setInterval(shellSettleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (onMovedOrResized) {
            onMovedOrResized();
        }
    });
}

// Only destruction sets this flag, so exists() stays true for a window that is merely closed or
// hidden.
ShellWindow::~ShellWindow() {
    closed_ = true;
}

// The steady clock never jumps with the wall clock, but its start is arbitrary, so only
// differences between two stamps mean anything.
double ShellWindow::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ShellRect ShellWindow::frame() const {
    // The whole window, with the decorations a window manager draws around a titled window.
    QRect g = frameGeometry();
    return {static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()),
            static_cast<double>(g.height())};
}

void ShellWindow::setFrame(const ShellRect& frame) {
    if (windowHandle() == nullptr || !windowHandle()->isVisible()) {
        unshownFrame_ = frame;
    }
    // Keeps move and resize events delivered during the calls below from starting the settle
    // timer.
    settingFrame_ = true;
    QRect whole = frameGeometry();
    QRect inner = geometry();
    int across = whole.width() - inner.width();
    int down = whole.height() - inner.height();
    // resize() takes the size without decorations while move() takes the outer corner, so only the
    // size is corrected. With a 30-pixel title bar and no side borders, a frame 800 high gives an
    // inner height of 770.
    resize(static_cast<int>(std::lround(frame.width)) - across,
           static_cast<int>(std::lround(frame.height)) - down);
    move(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)));
    settingFrame_ = false;
}

std::optional<ShellRect> ShellWindow::visibleFrame() const {
    QScreen* screen = windowHandle() != nullptr ? windowHandle()->screen() : nullptr;
    // Before a native window exists there is no screen to ask, so the primary one stands in.
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return std::nullopt;
    }
    QRect area = screen->availableGeometry();
    return ShellRect{static_cast<double>(area.x()), static_cast<double>(area.y()),
                     static_cast<double>(area.width()), static_cast<double>(area.height())};
}

bool ShellWindow::isVisible() const {
    if (closed_ || !QWidget::isVisible() || isMinimized()) {
        return false;
    }
    // Exposed means some of it can be seen; a fully covered window is not exposed.
    return windowHandle() == nullptr || windowHandle()->isExposed();
}

void ShellWindow::startTicks() {
    // Starting a running QTimer restarts its interval, so repeated calls closer than 16 ms apart
    // would hold the tick back.
    if (!ticks_.isActive()) {
        ticks_.start();
    }
}

void ShellWindow::stopTicks() {
    ticks_.stop();
}

void ShellWindow::watchWindowHandle() {
    // The flag makes repeated calls harmless: a second connection would report each screen change
    // twice.
    if (watchingHandle_ || windowHandle() == nullptr) {
        return;
    }
    watchingHandle_ = true;
    windowHandle()->installEventFilter(this);
    connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen*) {
        if (onScreenChanged) {
            onScreenChanged();
        }
    });
}

bool ShellWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose && onVisibilityChanged) {
        onVisibilityChanged();
    }
    return QWidget::eventFilter(watched, event);
}

bool ShellWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (onBecameKey) {
            onBecameKey();
        }
        break;
    case QEvent::WindowDeactivate:
        if (onResignedKey) {
            onResignedKey();
        }
        break;
    // The native window may have been replaced, so the watch is set up again on the current
    // handle.
    case QEvent::WinIdChange:
        watchingHandle_ = false;
        watchWindowHandle();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ShellWindow::settleLater() {
    if (!settingFrame_) {
        // Each event restarts the wait: events at 0, 100 and 200 ms give one report at about 450
        // ms.
        settle_.start();
    }
}

void ShellWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    settleLater();
}

void ShellWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    settleLater();
}

void ShellWindow::closeEvent(QCloseEvent* event) {
    if (onClose) {
        onClose();
    }
    QWidget::closeEvent(event);
}

void ShellWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Emptied before setFrame runs, because setFrame stores the frame again if the native window
    // does not count as visible yet.
    if (std::optional<ShellRect> given = std::exchange(unshownFrame_, std::nullopt)) {
        setFrame(*given);
    }
    watchWindowHandle();
    if (onVisibilityChanged) {
        onVisibilityChanged();
    }
}

void ShellWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (onVisibilityChanged) {
        onVisibilityChanged();
    }
}

void ShellWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && onVisibilityChanged) {
        onVisibilityChanged();
    }
}

} // namespace obrisk
