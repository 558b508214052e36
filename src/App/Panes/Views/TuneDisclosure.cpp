#include "App/Panes/Views/TuneDisclosure.h"

#include "App/Kit/ShellStyle.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace obrisk {

TuneDisclosure::TuneDisclosure(const QString& title, const QColor& colour, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    header_ = new QToolButton(this);
    header_->setText(title);
    header_->setAccessibleName(title);
    header_->setFont(ShellStyle::font(11));
    header_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header_->setArrowType(Qt::RightArrow);
    header_->setIconSize(QSize(8, 8));
    header_->setAutoRaise(true);
    header_->setCursor(Qt::PointingHandCursor);
    QPalette palette = header_->palette();
    palette.setColor(QPalette::ButtonText, colour);
    header_->setPalette(palette);
    column->addWidget(header_, 0, Qt::AlignLeft);

    content_ = new QWidget(this);
    column_ = new QVBoxLayout(content_);
    // Under the title, past the arrow.
    column_->setContentsMargins(14, 0, 0, 0);
    column_->setSpacing(4);
    content_->setVisible(false);
    column->addWidget(content_);

    QObject::connect(header_, &QToolButton::clicked, this, [this] { setExpanded(!isExpanded()); });
}

void TuneDisclosure::setExpanded(bool expanded) {
    if (expanded && !opened_) {
        opened_ = true;
        if (onFirstExpand) {
            onFirstExpand();
        }
    }
    header_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    content_->setVisible(expanded);
}

bool TuneDisclosure::isExpanded() const {
    return content_->isVisibleTo(this);
}

} // namespace obrisk
