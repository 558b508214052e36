#include "App/Panels/Network/Views/FittedText.h"

#include "App/Panes/Views/SectionPathText.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

namespace obrisk {

FittedText::FittedText(QWidget* parent) : QTextEdit(parent) {
    prepareWrappingText(*this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
}

void FittedText::addBlock(const QString& text, const QFont& font, const QColor& colour) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (!empty_) {
        cursor.insertBlock();
    }
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(colour);
    cursor.setBlockCharFormat(format);
    cursor.insertText(text, format);
    empty_ = false;
    fit();
}

QStringList FittedText::blocks() const {
    QStringList texts;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        texts.push_back(block.text());
    }
    return texts;
}

QSize FittedText::sizeHint() const {
    return {QTextEdit::sizeHint().width(), height()};
}

QSize FittedText::minimumSizeHint() const {
    return {0, height()};
}

void FittedText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) {
        fit();
    }
}

void FittedText::fit() {
    document()->setTextWidth(viewport()->width());
    const int tall = static_cast<int>(std::ceil(document()->size().height())) + frameWidth() * 2;
    if (tall != height()) {
        setFixedHeight(tall);
        updateGeometry();
    }
}

} // namespace obrisk
