#include "App/Panes/Views/DisclosedSection.h"

#include "App/Panes/Views/SectionDisclosure.h"

#include <QVBoxLayout>

namespace obrisk {

DisclosedSection::DisclosedSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    disclosure_ = new SectionDisclosure(title, this);
    QObject::connect(disclosure_, &QToolButton::clicked, this, [this] { setOpen(!isOpen()); });
    column->addWidget(disclosure_, 0, Qt::AlignLeft);
    body_ = new QWidget(this);
    bodyColumn_ = new QVBoxLayout(body_);
    bodyColumn_->setContentsMargins(0, 5, 0, 0);
    bodyColumn_->setSpacing(8);
    body_->setVisible(false);
    column->addWidget(body_);
}

void DisclosedSection::setOpen(bool open) {
    disclosure_->setOpen(open);
    body_->setVisible(open);
}

bool DisclosedSection::isOpen() const {
    return disclosure_->isOpen();
}

} // namespace obrisk
