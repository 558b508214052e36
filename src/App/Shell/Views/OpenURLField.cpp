#include "App/Shell/Views/OpenURLField.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Model/OpenURLText.h"
#include "App/ShellAreas/ShellDeviceCommands.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellPicture.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>

namespace obrisk {

OpenURLField::OpenURLField(ShellInventory& inventory, ShellPicture& picture, ShellDeviceWindows& windows,
                           ShellDeviceCommands& commands, QWidget* parent)
    : QWidget(parent), inventory_(inventory), picture_(picture), windows_(windows), commands_(commands) {
    setObjectName(QStringLiteral("OpenURLField"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(6);
    auto* glyph = new QLabel(this);
    glyph->setPixmap(
        Symbols::pixmap(QStringLiteral("link"), 11, ShellStyle::secondary(), devicePixelRatioF()));
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QString::fromUtf8(OpenURLText::placeholder.data(),
                                                 static_cast<int>(OpenURLText::placeholder.size())));
    field_->setFrame(false);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    field_->setFont(ShellStyle::font(12));
    field_->setFixedWidth(240);
    field_->installEventFilter(this);
    row->addWidget(field_, 0, Qt::AlignVCenter);
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        std::string typed = field_->text().toStdString();
        field_->clear();
        commands_.openURL(typed);
    });
}

bool OpenURLField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        picture_.setShowsURLEntry(false);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void OpenURLField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    ShellStyle::paintGlass(painter, capsule, capsule.height() / 2);
}

void OpenURLField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Typing goes into the field at once.
    field_->setFocus(Qt::OtherFocusReason);
}

void OpenURLField::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    std::optional<std::string> selected = inventory_.selectedID();
    if (selected && !windows_.poppedOut().ids.contains(*selected)) {
        windows_.focus(*selected);
    }
}

} // namespace obrisk
