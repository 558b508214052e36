#include "App/Panels/DeviceState/Views/PaneLineField.h"

#include "App/Kit/ShellStyle.h"

#include <QKeyEvent>

namespace obrisk {

PaneLineField::PaneLineField(const QString& placeholder, bool monospaced, QWidget* parent)
    : QLineEdit(parent) {
    setPlaceholderText(placeholder);
    setFont(monospaced ? ShellStyle::monospaced(12) : ShellStyle::font(12));
    setMinimumHeight(26);
    QPalette colours = palette();
    colours.setColor(QPalette::PlaceholderText, ShellStyle::tertiary());
    setPalette(colours);
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 7px; "
                                 "padding: 0 8px; } QLineEdit:hover { background: %3; } "
                                 "QLineEdit:focus { border: 1.5px solid %4; }")
                      .arg(ShellStyle::controlFill().name(QColor::HexArgb),
                           ShellStyle::withAlpha(ShellStyle::primary(), 0.09).name(QColor::HexArgb),
                           ShellStyle::hoverFill().name(QColor::HexArgb),
                           ShellStyle::accent().name(QColor::HexArgb)));
}

void PaneLineField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        clearFocus();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace obrisk
