#pragma once

// The title of a section that opens on demand: a small arrow and the title in the section heading's
// font, pointing right while closed and down while open. The section shows or hides its content.
//
//   auto* header = new SectionDisclosure(QStringLiteral("Clone Repair"), parent);
//   QObject::connect(header, &QToolButton::clicked, parent, [=] { header->setOpen(!header->isOpen()); });
//
// Main thread only.

#include <QToolButton>

namespace obrisk {

class SectionDisclosure : public QToolButton {
public:
    explicit SectionDisclosure(const QString& title, QWidget* parent = nullptr);
    void setOpen(bool open);
    bool isOpen() const { return open_; }

private:
    bool open_ = false;
};

} // namespace obrisk
