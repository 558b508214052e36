#pragma once

// One line of text as wide as the whole text when there is room, cut at its end with an ellipsis
// when its row gives it less; its text stays whole (what a reader and a test read), only the
// drawing is cut. Unlike ElidedLabel it asks for its whole width, so a row gives it room before
// what beside it asks for none.
//
//   auto* name = new EndElidedLabel(header);
//   name->setText(QStringLiteral("PairEmu obrisk slim"));
//
// Main thread only.

#include <QLabel>

namespace obrisk {

class EndElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace obrisk
