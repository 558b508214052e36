#include "App/Studio/Views/StillFramer.h"

#include "App/Studio/Views/FrameLayers.h"
#include "App/Studio/Views/StudioPictures.h"

#include <QBuffer>
#include <QPainter>

#include <stdexcept>

namespace obrisk::StillFramer {

RasterImage frame(const RasterImage& screen, const FrameStyle& style, ControlDeviceKind kind) {
    QImage picture = imageOf(screen);
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
        throw std::runtime_error("The screenshot could not be read.");
    }
    ShellSize size{static_cast<double>(picture.width()), static_cast<double>(picture.height())};
    CanvasLayout layout = CanvasLayout::make(size, style, kind, false);
    FrameComposer composer(layout, FrameLayers::draw(layout, style, kind, &picture), picture.size(),
                           std::nullopt);
    return rasterOf(composer.compose(picture, {}));
}

std::string png(const RasterImage& picture, bool opaque) {
    QImage image = imageOf(picture);
    if (opaque) {
        // Opaque stills drop the alpha channel altogether, so viewers never show a checkerboard;
        // what was transparent comes out white, not black.
        QImage flat(image.size(), QImage::Format_RGB888);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    } else {
        image = image.convertToFormat(QImage::Format_RGBA8888);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) {
        throw std::runtime_error("The picture could not be encoded.");
    }
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace obrisk::StillFramer
