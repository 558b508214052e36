#include "App/Studio/Views/StudioPictures.h"

namespace obrisk {

RasterImage rasterOf(const QImage& image) {
    // Straight alpha, blue first on this little-endian machine: the screens' own layout.
    QImage straight = image.convertToFormat(QImage::Format_ARGB32);
    RasterImage picture;
    picture.width = straight.width();
    picture.height = straight.height();
    picture.format = PixelFormat::bgra8;
    picture.bytesPerRow = static_cast<std::size_t>(straight.bytesPerLine());
    picture.pixels.assign(straight.constBits(), straight.constBits() + straight.sizeInBytes());
    return picture;
}

QImage imageOf(const RasterImage& picture) {
    if (picture.format == PixelFormat::rgba16) {
        return QImage(picture.pixels.data(), picture.width, picture.height,
                      static_cast<qsizetype>(picture.bytesPerRow), QImage::Format_RGBA64)
            .copy();
    }
    QImage::Format format =
        picture.format == PixelFormat::rgba8 ? QImage::Format_RGBA8888 : QImage::Format_ARGB32;
    return QImage(picture.pixels.data(), picture.width, picture.height,
                  static_cast<qsizetype>(picture.bytesPerRow), format)
        .copy();
}

} // namespace obrisk
