#pragma once

// One line of text that gives up part of itself when its room is too narrow for all of it: its
// middle by default ("Net: request…timed out"), so both ends stay readable, or its head ("…/Caches/
// logs") where the end matters most; the whole text stays its tooltip and accessible name.
//
//   auto* title = new ElidedLabel(QStringLiteral("Maps: tile 12 loaded"), parent);
//   auto* path = new ElidedLabel(QString(), parent, Qt::ElideLeft);  path->setFullText(folder);
//
// Main thread only.

#include <QLabel>

namespace obrisk {

class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideMiddle);
    const QString& fullText() const { return full_; }
    // Shows another text, shortened to the room there is.
    void setFullText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString full_;
    Qt::TextElideMode mode_;
};

} // namespace obrisk
