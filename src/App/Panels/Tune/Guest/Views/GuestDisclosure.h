#pragma once

// A title with a chevron that opens and closes the column under it, closed when made: the chevron
// points right while closed and down while open. Both guest sections group with it.
//
//   auto* group = new GuestDisclosure(QStringLiteral("Guest CPU"), ShellStyle::font(11, QFont::DemiBold),
//                                     ShellStyle::secondary(), parent);
//   group->column()->addWidget(row);
//
// Main thread only.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>

class QVBoxLayout;

namespace obrisk {

class GuestDisclosure : public QWidget {
public:
    GuestDisclosure(const QString& title, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    // The title row; a click opens or closes the group.
    QAbstractButton* header() const { return header_; }
    QWidget* content() const { return content_; }
    QVBoxLayout* column() const { return column_; }

private:
    QAbstractButton* header_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

} // namespace obrisk
