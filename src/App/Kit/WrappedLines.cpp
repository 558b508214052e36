#include "App/Kit/WrappedLines.h"

#include <QFontMetrics>
#include <QTextLayout>

namespace obrisk {

std::vector<QString> wrappedLines(const QString& text, const QFont& font, int width, int maxLines,
                                  LineWrap wrap) {
    std::vector<QString> shown;
    if (text.isEmpty() || width <= 0 || maxLines <= 0) {
        return shown;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(wrap.mode);
    layout.setTextOption(option);
    layout.beginLayout();
    int lastStart = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (static_cast<int>(shown.size()) == maxLines) {
            // More than fits: the last line shown takes the rest, cut where it no longer fits.
            const QString rest = text.mid(lastStart);
            shown.back() = QFontMetrics(font).elidedText(wrap.tidy ? rest.simplified() : rest, Qt::ElideRight,
                                                         wrap.tidy ? width : width - 1);
            break;
        }
        lastStart = line.textStart();
        const QString piece = text.mid(line.textStart(), line.textLength());
        shown.push_back(wrap.tidy ? piece.trimmed() : piece);
    }
    layout.endLayout();
    return shown;
}

} // namespace obrisk
