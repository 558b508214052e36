#pragma once

// A section that opens on demand: its title with the disclosure arrow, and under it a column of
// content (8 points apart, 5 points below the title) shown only while open. Sections derive from it
// and fill `body()`.
//
//   class CloneSection : public DisclosedSection { ... };   // DisclosedSection(QStringLiteral("Clone
//   Repair"), parent) section->setOpen(true);
//
// Main thread only.

#include <QWidget>

class QVBoxLayout;

namespace obrisk {

class SectionDisclosure;

class DisclosedSection : public QWidget {
public:
    explicit DisclosedSection(const QString& title, QWidget* parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const;
    SectionDisclosure* disclosure() const { return disclosure_; }
    QWidget* content() const { return body_; }

protected:
    QWidget* body() const { return body_; }
    QVBoxLayout* bodyColumn() const { return bodyColumn_; }

private:
    SectionDisclosure* disclosure_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyColumn_ = nullptr;
};

} // namespace obrisk
