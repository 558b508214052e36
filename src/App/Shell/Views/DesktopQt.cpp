#include "App/Shell/Views/DesktopQt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QWindow>

namespace obrisk {

std::optional<std::string> QtPasteboard::text() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    return data->text().toStdString();
}

void QtPasteboard::setPNG(std::string bytes) {
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"),
                  QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    QGuiApplication::clipboard()->setMimeData(data);
}

std::optional<double> QtScreenMetrics::keyWindowScale() const {
    if (QWindow* window = QGuiApplication::focusWindow()) {
        return window->devicePixelRatio();
    }
    return std::nullopt;
}

std::optional<ScreenArea> QtScreenMetrics::visibleArea() const {
    QScreen* screen = nullptr;
    if (QWindow* window = QGuiApplication::focusWindow()) {
        screen = window->screen();
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return std::nullopt;
    }
    QRect area = screen->availableGeometry();
    return ScreenArea{double(area.x()), double(area.y()), double(area.width()), double(area.height())};
}

} // namespace obrisk
