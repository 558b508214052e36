#include "App/Shell/Views/PaneButton.h"

#include "App/Shell/Views/ShellStyle.h"
#include "App/Shell/Views/StageCards.h"

#include <QEvent>

namespace obrisk {

namespace panebutton_detail {

constexpr int ringSize = 12;
constexpr int sidePadding = 12;

} // namespace panebutton_detail

PaneButton::PaneButton(const QString& title, Kind kind, QWidget* parent)
    : QPushButton(title, parent), kind_(kind) {
    using namespace panebutton_detail;
    setFont(ShellStyle::font(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(26);
    ring_ = new ProgressRing(ringSize, this);
    ring_->move(sidePadding - 4, 7);
    ring_->hide();
    restyle();
    ensurePolished();
}

void PaneButton::setLoading(bool loading) {
    if (loading == loading_) {
        return;
    }
    loading_ = loading;
    ring_->setVisible(loading);
    restyle();
}

void PaneButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        restyle();
    }
}

void PaneButton::restyle() {
    using namespace panebutton_detail;
    QColor fill = Qt::transparent;
    QColor hover = ShellStyle::hoverFill();
    QColor ink = ShellStyle::primary();
    switch (kind_) {
    case Kind::primary:
        fill = ShellStyle::accent();
        hover = fill.darker(110);
        ink = Qt::white;
        break;
    case Kind::secondary:
        fill = ShellStyle::controlFill();
        break;
    case Kind::plain:
        break;
    case Kind::destructive:
        fill = ShellStyle::red();
        hover = fill.darker(110);
        ink = Qt::white;
        break;
    }
    // Disabled and loading buttons are faded, like every disabled pane control.
    if (!isEnabled()) {
        fill = ShellStyle::withAlpha(fill, fill.alphaF() * 0.45);
        ink = ShellStyle::withAlpha(ink, 0.45);
        hover = fill;
    }
    int left = sidePadding + (loading_ ? ringSize + 2 : 0);
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 7px; "
                                 "padding: 5px %3px 5px %4px; } QPushButton:hover { background: %5; }")
                      .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb))
                      .arg(sidePadding)
                      .arg(left)
                      .arg(hover.name(QColor::HexArgb)));
}

} // namespace obrisk
