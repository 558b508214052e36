#pragma once

// A collapsible group of a tune section: a small arrow and title that show or hide the
// content under them, collapsed at first. The content can be built when the group first opens.
//
//   auto* group = new TuneDisclosure(QStringLiteral("Individual services"), ShellStyle::primary(), parent);
//   group->onFirstExpand = [=] { fill(group->content()); };
//
// Main thread only.

#include <QWidget>

#include <functional>

class QToolButton;
class QVBoxLayout;

namespace obrisk {

class TuneDisclosure : public QWidget {
public:
    // The title in the 11-point system font and `colour`.
    TuneDisclosure(const QString& title, const QColor& colour, QWidget* parent = nullptr);

    void setExpanded(bool expanded);
    bool isExpanded() const;
    QToolButton* header() const { return header_; }
    QWidget* content() const { return content_; }
    // The content's column.
    QVBoxLayout* column() const { return column_; }
    // Runs once, as the group opens for the first time.
    std::function<void()> onFirstExpand;

private:
    QToolButton* header_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    bool opened_ = false;
};

} // namespace obrisk
