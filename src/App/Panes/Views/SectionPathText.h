#pragma once

// A selectable line of a section's small print that holds a path: plain text in the caption size,
// wrapped at word boundaries or, for a run longer than the line (an archive folder's 64-digit name),
// anywhere, so that the run never widens the pane. Its height follows the wrapped text; the text the
// person copies is the text as set.
//
//   auto* saved = new SectionPathText(parent);
//   saved->setText(QStringLiteral("Verified archive saved at /mnt/backup/storage-archive-3f9a…."));
//   saved->setFont(SectionCaption::monospaced(11));   // for a path on its own
//
// Main thread only.

#include <QTextEdit>

namespace obrisk {

// Makes `text` read-only but selectable, frameless and see-through, without scroll bars or margin,
// wrapping at word boundaries or anywhere: the set-up of every text block that fits its text.
void prepareWrappingText(QTextEdit& text);

class SectionPathText : public QTextEdit {
public:
    explicit SectionPathText(QWidget* parent);

    void setText(const QString& text);
    QString text() const { return toPlainText(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitHeight();
};

} // namespace obrisk
