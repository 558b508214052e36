#include "App/Panes/Views/SectionPathText.h"

#include "App/Shell/Views/ShellStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>

#include <cmath>

namespace obrisk {

SectionPathText::SectionPathText(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(ShellStyle::font(11));
    document()->setDocumentMargin(0);
    // Drawn on the section's own background, like the captions around it.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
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
