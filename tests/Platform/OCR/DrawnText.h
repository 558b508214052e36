#pragma once

// Pictures with known words drawn at known places (DejaVu Sans, on the offscreen Qt platform), and
// where each word's ink ended up, as fractions of the picture.

#include "Platform/Image/RasterImage.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace obrisk::testing {

inline void drawingApplication() {
    static int argc = 1;
    static char name[] = "platform_ocr_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

struct Word {
    std::string text;
    int left = 0; // pixels
    int baseline = 0; // pixels
    int pixelSize = 48;
    bool light = false; // white on a dark band instead of black on white
};

struct InkBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct DrawnPicture {
    RasterImage picture;
    std::vector<InkBox> ink; // one per word, in the words' order
};

inline DrawnPicture drawWords(int width, int height, const std::vector<Word>& words) {
    drawingApplication();
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    DrawnPicture drawn;
    {
        QPainter painter(&image);
        for (const Word& word : words) {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(word.pixelSize);
            painter.setFont(font);
            QString text = QString::fromStdString(word.text);
            QRect ink = QFontMetrics(font).tightBoundingRect(text).translated(word.left, word.baseline);
            if (word.light) {
                painter.fillRect(
                    QRect(0, ink.top() - word.pixelSize, width, ink.height() + 2 * word.pixelSize),
                    QColor(28, 28, 30));
                painter.setPen(Qt::white);
            } else {
                painter.setPen(Qt::black);
            }
            painter.drawText(word.left, word.baseline, text);
            drawn.ink.push_back(
                {static_cast<double>(ink.left()) / width, static_cast<double>(ink.top()) / height,
                 static_cast<double>(ink.width()) / width, static_cast<double>(ink.height()) / height});
        }
    }
    // ARGB32 lies in memory as blue, green, red, alpha on this little-endian machine.
    drawn.picture = RasterImage::filled(width, height, PixelFormat::bgra8);
    for (int y = 0; y < height; ++y) {
        std::memcpy(drawn.picture.row(y), image.constScanLine(y), static_cast<std::size_t>(width) * 4);
    }
    return drawn;
}

} // namespace obrisk::testing
