#pragma once

// A launchd label in the services section: one line in the 11- or 12-point system font that gives up
// its middle ("com.apple.protec…keysyncing") when the pane is too narrow for all of it; the whole
// label stays its tooltip and accessible name.
//
//   auto* name = new TuneElidedLabel(QStringLiteral("com.apple.searchd"), 11, parent);
//
// Main thread only.

#include <QLabel>

namespace obrisk {

class TuneElidedLabel : public QLabel {
public:
    TuneElidedLabel(const QString& text, double pointSize, QWidget* parent = nullptr);
    const QString& fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString full_;
};

} // namespace obrisk
