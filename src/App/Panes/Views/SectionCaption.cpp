#include "App/Panes/Views/SectionCaption.h"

#include "App/Kit/ShellStyle.h"

namespace obrisk {

SectionCaption::SectionCaption(const QString& text, QWidget* parent, Look look) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(ShellStyle::font(11));
    if (look.secondary) {
        setForegroundRole(QPalette::PlaceholderText);
    }
    if (look.selectable) {
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
}

SectionCaption::SectionCaption(const QString& text, QWidget* parent)
    : SectionCaption(text, parent, Look{}) { }

QFont SectionCaption::monospaced(int pixels) {
    return ShellStyle::monospaced(pixels);
}

} // namespace obrisk
