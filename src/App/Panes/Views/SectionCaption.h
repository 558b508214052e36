#pragma once

// A line of a section's small print: plain text in the caption size, wrapped, in the secondary colour
// unless it reports something, selectable when the person may copy it (a path); and the fixed-pitch
// face paths are shown in.
//
//   auto* note = new SectionCaption(QStringLiteral("Shut down the clone to inspect it."), parent);
//   auto* path = new SectionCaption(directory, parent, {.secondary = false, .selectable = true});
//   path->setFont(SectionCaption::monospaced(11));
//
// Main thread only.

#include <QLabel>

namespace obrisk {

class SectionCaption : public QLabel {
public:
    struct Look {
        bool secondary = true;
        bool selectable = false;
    };
    SectionCaption(const QString& text, QWidget* parent, Look look);
    SectionCaption(const QString& text, QWidget* parent);

    static QFont monospaced(int pixels);
};

} // namespace obrisk
