#include "Platform/Image/HeifDecoder.h"

#include "Platform/Image/ImageDecoder.h"

#include <libheif/heif.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace obrisk {

namespace heifdecoder_detail {

// The library's decoders are registered once for the process and stay.
void ensureStarted() {
    static const bool started = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)started;
}

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

} // namespace heifdecoder_detail

bool HeifDecoder::recognises(std::string_view head) {
    if (head.size() < 12 || head.size() > INT_MAX) {
        return false;
    }
    heif_filetype_result kind = heif_check_filetype(reinterpret_cast<const std::uint8_t*>(head.data()),
                                                    static_cast<int>(head.size()));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

bool HeifDecoder::available() {
    heifdecoder_detail::ensureStarted();
    return heif_have_decoder_for_format(heif_compression_HEVC) != 0;
}

std::optional<RasterImage> HeifDecoder::decode(std::string_view bytes) {
    using namespace heifdecoder_detail;
    ensureStarted();
    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context ||
        heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
            heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok) {
        return std::nullopt;
    }
    std::unique_ptr<heif_image_handle, HandleRelease> handle(primary);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 ||
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > ImageDecoder::maxPixels) {
        return std::nullopt;
    }
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok) {
        return std::nullopt;
    }
    std::unique_ptr<heif_image, ImageRelease> image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // Rotation may have turned the picture: its own size is the one decoded.
    const int shownWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int shownHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (plane == nullptr || shownWidth <= 0 || shownHeight <= 0 || stride < shownWidth * 4) {
        return std::nullopt;
    }
    RasterImage picture = RasterImage::filled(shownWidth, shownHeight, PixelFormat::bgra8);
    for (int y = 0; y < shownHeight; ++y) {
        const std::uint8_t* from = plane + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
        std::uint8_t* to = picture.row(y);
        for (int x = 0; x < shownWidth; ++x) {
            to[4 * x] = from[4 * x + 2];
            to[4 * x + 1] = from[4 * x + 1];
            to[4 * x + 2] = from[4 * x];
            to[4 * x + 3] = from[4 * x + 3];
        }
    }
    return picture;
}

} // namespace obrisk
