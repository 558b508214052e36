#include "App/Kit/FocusWhenShown.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace obrisk {

namespace {

bool inShownWindow(const QWidget* host) {
    return host->window() != host && host->isVisible() && host->window()->isVisible();
}

// Waits on the host for its first show inside a window, focuses the target then and goes.
class PendingFocus final : public QObject {
public:
    PendingFocus(QWidget* host, QWidget* target) : QObject(host), target_(target) {
        setObjectName(QStringLiteral("pendingFocus"));
        host->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* host = static_cast<QWidget*>(watched);
        if ((event->type() == QEvent::Show || event->type() == QEvent::ParentChange) && inShownWindow(host)) {
            if (target_ && target_->focusPolicy() != Qt::NoFocus) {
                target_->setFocus(Qt::OtherFocusReason);
            }
            deleteLater();
            host->removeEventFilter(this);
        }
        return false;
    }

private:
    QPointer<QWidget> target_;
};

} // namespace

void focusWhenShown(QWidget* host, QWidget* target) {
    if (!host || !target) {
        return;
    }
    delete host->findChild<PendingFocus*>(QStringLiteral("pendingFocus"), Qt::FindDirectChildrenOnly);
    if (inShownWindow(host)) {
        target->setFocus(Qt::OtherFocusReason);
        return;
    }
    new PendingFocus(host, target);
}

} // namespace obrisk
