#include "App/Shell/Views/StageWindow.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace obrisk {

namespace {

constexpr Qt::WindowFlags compactStageFlags = Qt::Window | Qt::FramelessWindowHint;
constexpr Qt::WindowFlags fullStageFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;

} // namespace

StageWindow::StageWindow(Settings& settings, QWidget* parent)
    : ShellWindow(parent, compactStageFlags), autosave_(settings) {
    setWindowTitle(QString::fromUtf8(title.data(), static_cast<int>(title.size())));
    // Transparent outside what the views draw; the full-window layout paints its own background.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("StageWindow"));
}

void StageWindow::setContent(QWidget* content) {
    content_ = content;
    content_->setParent(this);
    content_->show();
    layoutChildren();
}

void StageWindow::setMenuBar(QWidget* bar) {
    menuBar_ = bar;
    menuBar_->setParent(this);
    layoutChildren();
}

void StageWindow::layoutChildren() {
    int top = 0;
    if (menuBar_ != nullptr) {
        menuBar_->setVisible(full_);
        if (full_) {
            top = menuBar_->sizeHint().height();
            menuBar_->setGeometry(0, 0, width(), top);
            menuBar_->raise();
        }
    }
    if (content_ != nullptr) {
        content_->setGeometry(rect().adjusted(0, top, 0, 0));
    }
}

void StageWindow::restoreFrame() {
    if (std::optional<ShellRect> saved = autosave_.restore(autosaveName)) {
        setFrame(*saved);
        return;
    }
    std::optional<ShellRect> visible = visibleFrame();
    if (visible) {
        ShellRect current = frame();
        setFrame(ShellRect::around(visible->centre(), current.size()));
    }
}

void StageWindow::applyFlags(Qt::WindowFlags flags) {
    if (windowFlags() == flags) {
        return;
    }
    // Changing the flags hides a shown window (its native window is made anew); show it again where
    // it was. The new native window starts without the keyboard, so the shortcuts of a person who
    // switched modes from the keyboard would go nowhere until a click: it takes the keyboard back,
    // for the widget that had it, else for the content (the stage).
    bool shown = QWidget::isVisible();
    bool keyed = shown && isActiveWindow();
    QPointer<QWidget> focused = focusWidget();
    QRect where = geometry();
    setWindowFlags(flags);
    setGeometry(where);
    if (shown) {
        show();
    }
    if (keyed) {
        raise();
        activateWindow();
        QWidget* target = focused && focused->isVisible() ? focused.data() : content_;
        if (target != nullptr) {
            target->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
}

void StageWindow::becomeFullWindow() {
    full_ = true;
    autosaving_ = false;
    applyFlags(fullStageFlags);
    setMinimumSize(static_cast<int>(WindowModeStore::fullMinimum.width),
                   static_cast<int>(WindowModeStore::fullMinimum.height));
    layoutChildren();
}

void StageWindow::becomeCompact() {
    full_ = false;
    setMinimumSize(0, 0);
    applyFlags(compactStageFlags);
    autosaving_ = true;
    layoutChildren();
}

void StageWindow::autosave() {
    if (autosaving_ && QWidget::isVisible()) {
        autosave_.save(autosaveName, frame());
    }
}

void StageWindow::resizeEvent(QResizeEvent* event) {
    ShellWindow::resizeEvent(event);
    layoutChildren();
    autosave();
}

void StageWindow::moveEvent(QMoveEvent* event) {
    ShellWindow::moveEvent(event);
    autosave();
}

} // namespace obrisk
