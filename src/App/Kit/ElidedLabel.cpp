#include "App/Kit/ElidedLabel.h"

#include <QResizeEvent>

namespace obrisk {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), full_(text) {
    setTextFormat(Qt::PlainText);
    // As narrow as it is given: the text shortens instead of widening what holds it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(full_);
    setAccessibleName(full_);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_) {
        return;
    }
    full_ = text;
    setToolTip(full_);
    setAccessibleName(full_);
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

} // namespace obrisk
