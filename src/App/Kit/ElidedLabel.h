#pragma once

// One line of text that gives up its middle ("Net: request…timed out") when its room is too narrow
// for all of it, so both ends stay readable; the whole text stays its tooltip and accessible name.
//
//   auto* title = new ElidedLabel(QStringLiteral("Maps: tile 12 loaded"), parent);
//
// Main thread only.

#include <QLabel>

namespace obrisk {

class ElidedLabel final : public QLabel {
public:
    ElidedLabel(const QString& text, QWidget* parent = nullptr);
    const QString& fullText() const { return full_; }
    void setFullText(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString full_;
};

} // namespace obrisk
