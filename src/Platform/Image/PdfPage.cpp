#include "Platform/Image/PdfPage.h"

#include "Platform/Image/ImageDecoder.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace obrisk {

namespace pdfpage_detail {

// The library's complaints about a damaged document are the caller's answer (none), not output.
void quietLibrary() {
    static const bool quiet = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
}

} // namespace pdfpage_detail

bool PdfPage::recognises(std::string_view head) {
    return head.starts_with("%PDF-");
}

std::optional<RasterImage> PdfPage::first(std::string_view bytes) {
    pdfpage_detail::quietLibrary();
    if (bytes.size() > INT_MAX) {
        return std::nullopt;
    }
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document || document->is_locked() || document->pages() < 1) {
        return std::nullopt;
    }
    std::unique_ptr<poppler::page> page(document->create_page(0));
    if (!page) {
        return std::nullopt;
    }
    const poppler::rectf box = page->page_rect();
    const double across = std::ceil(box.width());
    const double down = std::ceil(box.height());
    if (!(across >= 1 && down >= 1) || across * down > static_cast<double>(ImageDecoder::maxPixels)) {
        return std::nullopt;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_argb32);
    poppler::image drawn = renderer.render_page(page.get(), 72, 72);
    if (!drawn.is_valid() || drawn.format() != poppler::image::format_argb32 || drawn.width() <= 0 ||
        drawn.height() <= 0) {
        return std::nullopt;
    }
    // 32-bit 0xAARRGGBB words: blue first in memory on this little-endian machine, opaque on white.
    RasterImage picture = RasterImage::filled(drawn.width(), drawn.height(), PixelFormat::bgra8);
    const int rowBytes = drawn.bytes_per_row();
    for (int y = 0; y < drawn.height(); ++y) {
        std::memcpy(picture.row(y),
                    drawn.const_data() + static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(y),
                    static_cast<std::size_t>(drawn.width()) * 4);
    }
    return picture;
}

} // namespace obrisk
