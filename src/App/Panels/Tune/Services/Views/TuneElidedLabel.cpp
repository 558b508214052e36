/*
 * Keeps the whole text apart from the text on display, so the size hint asks for the full width
 * even while the label shows a shortened form.
 */
#include "App/Panels/Tune/Services/Views/TuneElidedLabel.h"

#include "App/Kit/ShellStyle.h"

namespace obrisk {

TuneElidedLabel::TuneElidedLabel(const QString& text, double pointSize, QWidget* parent)
    : QLabel(text, parent), full_(text) {
    setFont(ShellStyle::font(pointSize));
    setTextFormat(Qt::PlainText);
    setToolTip(text);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize TuneElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()};
}

QSize TuneElidedLabel::minimumSizeHint() const {
    // Room for the ends and the ellipsis.
    return {fontMetrics().horizontalAdvance(QStringLiteral("com.\u2026")), fontMetrics().height()};
}

void TuneElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Shortening starts from full_, not from the text on display, so a wider label gets its lost
    // characters back.
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

} // namespace obrisk
