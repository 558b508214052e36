#include "App/Panes/Views/SectionDisclosure.h"

#include "App/Kit/ShellStyle.h"

namespace obrisk {

SectionDisclosure::SectionDisclosure(const QString& title, QWidget* parent) : QToolButton(parent) {
    setText(title);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setArrowType(Qt::RightArrow);
    setFont(ShellStyle::font(11, QFont::DemiBold));
    setAccessibleName(title);
}

void SectionDisclosure::setOpen(bool open) {
    open_ = open;
    setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

} // namespace obrisk
