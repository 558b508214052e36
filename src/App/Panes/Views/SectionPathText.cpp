#include "App/Panes/Views/SectionPathText.h"

#include "App/Kit/ShellStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

#include <cmath>

namespace obrisk {

void prepareWrappingText(QTextEdit& text) {
    text.setReadOnly(true);
    text.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text.setFrameShape(QFrame::NoFrame);
    text.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text.setLineWrapMode(QTextEdit::WidgetWidth);
    text.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text.document()->setDocumentMargin(0);
    // Drawn on the background of what holds it, like the captions around it.
    text.viewport()->setAutoFillBackground(false);
    text.setAutoFillBackground(false);
    text.setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
}

SectionPathText::SectionPathText(QWidget* parent) : QTextEdit(parent) {
    prepareWrappingText(*this);
    setAcceptRichText(false);
    setFont(ShellStyle::font(11));
    // Its width is the column's; a long run wraps instead of asking for more.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QObject::connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                     [this](const QSizeF&) { fitHeight(); });
    fitHeight();
}

void SectionPathText::setText(const QString& text) {
    if (text != toPlainText()) {
        setPlainText(text);
    }
    fitHeight();
}

QSize SectionPathText::sizeHint() const {
    return {QTextEdit::sizeHint().width(), height()};
}

QSize SectionPathText::minimumSizeHint() const {
    return {0, height()};
}

void SectionPathText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fitHeight();
}

void SectionPathText::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fitHeight();
    }
}

void SectionPathText::fitHeight() {
    const int wanted =
        std::max(static_cast<int>(std::ceil(document()->size().height())), fontMetrics().height());
    if (wanted != height()) {
        setFixedHeight(wanted);
    }
}

} // namespace obrisk
