#include "App/Studio/Views/DesignImage.h"

#include "App/Studio/Views/StudioPictures.h"
#include "Platform/Image/HeifDecoder.h"
#include "Platform/Image/ImageDecoder.h"
#include "Platform/Image/PdfPage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace obrisk {

namespace designimage_detail {

bool toolkitReads(const char* format) {
    return QImageReader::supportedImageFormats().contains(format);
}

// An SVG document names its root element early; a picture's bytes never hold it there.
bool looksLikeSVG(std::string_view bytes) {
    return bytes.substr(0, 4096).find("<svg") != std::string_view::npos;
}

std::optional<RasterImage> svg(std::string_view bytes) {
    QSvgRenderer renderer(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    const QSize size = renderer.defaultSize();
    if (!renderer.isValid() || size.isEmpty() ||
        static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) >
            ImageDecoder::maxPixels) {
        return std::nullopt;
    }
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    return rasterOf(picture);
}

std::optional<RasterImage> toolkit(std::string_view bytes) {
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) >
                              ImageDecoder::maxPixels) {
        return std::nullopt;
    }
    QImage picture = reader.read();
    if (picture.isNull()) {
        return std::nullopt;
    }
    return rasterOf(picture);
}

} // namespace designimage_detail

std::vector<DesignImage::Format> DesignImage::readable() {
    using designimage_detail::toolkitReads;
    std::vector<Format> formats;
    if (toolkitReads("png")) {
        formats.push_back({"PNG", {"png"}});
    }
    if (toolkitReads("jpeg")) {
        formats.push_back({"JPEG", {"jpg", "jpeg"}});
    }
    formats.push_back({"PDF", {"pdf"}});
    formats.push_back({"SVG", {"svg"}});
    if (HeifDecoder::available()) {
        formats.push_back({"HEIC", {"heic"}});
    }
    if (toolkitReads("tiff")) {
        formats.push_back({"TIFF", {"tif", "tiff"}});
    }
    return formats;
}

QString DesignImage::dialogFilter() {
    QString patterns;
    for (const Format& format : readable()) {
        for (const std::string& suffix : format.suffixes) {
            patterns += (patterns.isEmpty() ? QStringLiteral("*.") : QStringLiteral(" *.")) +
                        QString::fromStdString(suffix);
        }
    }
    return QStringLiteral("Images (") + patterns + QStringLiteral(")");
}

std::optional<RasterImage> DesignImage::read(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > maxFileBytes) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        return std::nullopt;
    }
    std::string_view view = bytes;
    if (PdfPage::recognises(view)) {
        return PdfPage::first(view);
    }
    if (HeifDecoder::recognises(view)) {
        return HeifDecoder::decode(view);
    }
    if (designimage_detail::looksLikeSVG(view)) {
        if (std::optional<RasterImage> drawn = designimage_detail::svg(view)) {
            return drawn;
        }
    }
    return designimage_detail::toolkit(view);
}

} // namespace obrisk
