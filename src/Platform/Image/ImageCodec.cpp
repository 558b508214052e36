#include "Platform/Image/ImageCodec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

namespace obrisk {

namespace imagecodec_detail {

void requireValid(const BGRAView& image) {
    if (!image.pixels || image.width == 0 || image.height == 0 || image.bytesPerRow < image.width * 4) {
        throw ImageCodec::Failure("The picture is empty or its rows are too short.");
    }
}

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void pngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message ? message : "unknown error";
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) { }

} // namespace imagecodec_detail

std::string ImageCodec::png(const BGRAView& image) {
    imagecodec_detail::requireValid(image);
    std::string errorText;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errorText, imagecodec_detail::pngError,
                                              imagecodec_detail::pngWarning);
    if (!png) {
        throw Failure("PNG encoder unavailable.");
    }
    png_infop info = png_create_info_struct(png);
    std::string out;
    // One RGB row at a time: the ignored fourth byte is dropped and the channels put in PNG's order.
    std::vector<png_byte> row(image.width * 3);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Failure("PNG encoding failed: " + errorText);
    }
    png_set_write_fn(png, &out, imagecodec_detail::appendBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // Screens compress well with light effort; the default level costs far more time for little gain.
    png_set_compression_level(png, 3);
    // A screen is mostly runs of one colour, which deflate takes best as they are: unfiltered rows give
    // a phone's screen its smallest file, and spare the per-row trial of every filter, which took twice
    // as long as the compression itself.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t* source = image.pixels + y * image.bytesPerRow;
        for (std::size_t x = 0; x < image.width; ++x) {
            row[x * 3] = source[x * 4 + 2];
            row[x * 3 + 1] = source[x * 4 + 1];
            row[x * 3 + 2] = source[x * 4];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string ImageCodec::jpeg(const BGRAView& image, double quality) {
    imagecodec_detail::requireValid(image);
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    if (!handle) {
        throw Failure("JPEG encoder unavailable.");
    }
    double held = std::isnan(quality) ? 1.0 : std::clamp(quality, 0.0, 1.0);
    int level = std::clamp(static_cast<int>(std::lround(held * 100)), 1, 100);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), image.pixels, static_cast<int>(image.width),
                    static_cast<int>(image.bytesPerRow), static_cast<int>(image.height), TJPF_BGRX, &bytes,
                    &size, TJSAMP_420, level, 0) != 0) {
        std::string reason = tjGetErrorStr2(handle.get());
        tjFree(bytes);
        throw Failure("JPEG encoding failed: " + reason);
    }
    std::string out(reinterpret_cast<const char*>(bytes), size);
    tjFree(bytes);
    return out;
}

BGRAImage ImageCodec::rotate(const BGRAView& image, int quarterTurns) {
    imagecodec_detail::requireValid(image);
    int turns = ((quarterTurns % 4) + 4) % 4;
    BGRAImage out;
    out.width = turns % 2 == 0 ? image.width : image.height;
    out.height = turns % 2 == 0 ? image.height : image.width;
    out.pixels.resize(out.width * out.height * 4);
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    for (std::size_t y = 0; y < h; ++y) {
        const auto* source = reinterpret_cast<const std::uint32_t*>(image.pixels + y * image.bytesPerRow);
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t tx = x;
            std::size_t ty = y;
            switch (turns) {
            case 1: // counter-clockwise: the right edge becomes the top
                tx = y;
                ty = w - 1 - x;
                break;
            case 2:
                tx = w - 1 - x;
                ty = h - 1 - y;
                break;
            case 3: // clockwise: the left edge becomes the top
                tx = h - 1 - y;
                ty = x;
                break;
            default:
                break;
            }
            std::uint32_t pixel = source[x];
            std::memcpy(out.pixels.data() + (ty * out.width + tx) * 4, &pixel, 4);
        }
    }
    return out;
}

BGRAImage ImageCodec::scale(const BGRAView& image, std::size_t width, std::size_t height) {
    imagecodec_detail::requireValid(image);
    if (width == 0 || height == 0) {
        throw Failure("The scaled size must not be empty.");
    }
    BGRAImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(width * height * 4);
    const double sx = static_cast<double>(image.width) / static_cast<double>(width);
    const double sy = static_cast<double>(image.height) / static_cast<double>(height);
    for (std::size_t ty = 0; ty < height; ++ty) {
        auto y0 = static_cast<std::size_t>(static_cast<double>(ty) * sy);
        auto y1 =
            std::max(y0 + 1, std::min(image.height, static_cast<std::size_t>(std::ceil((ty + 1) * sy))));
        for (std::size_t tx = 0; tx < width; ++tx) {
            auto x0 = static_cast<std::size_t>(static_cast<double>(tx) * sx);
            auto x1 =
                std::max(x0 + 1, std::min(image.width, static_cast<std::size_t>(std::ceil((tx + 1) * sx))));
            std::uint32_t sum[3] = {0, 0, 0};
            for (std::size_t y = y0; y < y1; ++y) {
                const std::uint8_t* row = image.pixels + y * image.bytesPerRow;
                for (std::size_t x = x0; x < x1; ++x) {
                    sum[0] += row[x * 4];
                    sum[1] += row[x * 4 + 1];
                    sum[2] += row[x * 4 + 2];
                }
            }
            auto count = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
            std::uint8_t* target = out.pixels.data() + (ty * width + tx) * 4;
            for (int c = 0; c < 3; ++c) {
                target[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
            }
            target[3] = 0xFF;
        }
    }
    return out;
}

} // namespace obrisk
