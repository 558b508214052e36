#include "Platform/Image/ImageDecoder.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>

namespace obrisk {

namespace imagedecoder_detail {

bool fits(std::size_t width, std::size_t height) {
    return width > 0 && height > 0 && width <= ImageDecoder::maxPixels / height;
}

// A picture with transparency is shown as a screen shows it, over black: each colour scaled by its
// pixel's coverage in the picture's own (sRGB) values, then opaque, as a JPEG reads.
void composeOverBlack(BGRAImage& image) {
    for (std::size_t at = 0; at < image.pixels.size(); at += 4) {
        const unsigned alpha = image.pixels[at + 3];
        if (alpha == 0xFF) {
            continue; // most of a screen: a device's screenshot has an alpha channel, all opaque
        }
        for (std::size_t channel = 0; channel < 3; ++channel) {
            image.pixels[at + channel] =
                static_cast<std::uint8_t>((image.pixels[at + channel] * alpha + 127) / 255);
        }
        image.pixels[at + 3] = 0xFF;
    }
}

std::optional<BGRAImage> decodePNG(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        png_image_free(&image);
        return std::nullopt;
    }
    if (!fits(image.width, image.height)) {
        png_image_free(&image);
        return std::nullopt;
    }
    const bool transparent = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    BGRAImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(out.width * out.height * 4);
    // libpng keeps the alpha channel (and ignores any background) when the output has one, so it
    // hands back a transparent pixel's colour as stored; the writers drop the fourth byte.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), static_cast<png_int_32>(out.width * 4),
                               nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    if (transparent) {
        composeOverBlack(out);
    }
    return out;
}

std::optional<BGRAImage> decodeJPEG(std::string_view bytes) {
    tjhandle handle = tjInitDecompress();
    if (!handle) {
        return std::nullopt;
    }
    struct Release {
        tjhandle handle;
        ~Release() { tjDestroy(handle); }
    } release{handle};
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* source = reinterpret_cast<const unsigned char*>(bytes.data());
    if (tjDecompressHeader3(handle, source, static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colorspace) != 0 ||
        width <= 0 || height <= 0 ||
        !fits(static_cast<std::size_t>(width), static_cast<std::size_t>(height))) {
        return std::nullopt;
    }
    BGRAImage out;
    out.width = static_cast<std::size_t>(width);
    out.height = static_cast<std::size_t>(height);
    out.pixels.resize(out.width * out.height * 4);
    if (tjDecompress2(handle, source, static_cast<unsigned long>(bytes.size()), out.pixels.data(), width,
                      width * 4, height, TJPF_BGRA, 0) != 0) {
        return std::nullopt;
    }
    for (std::size_t at = 3; at < out.pixels.size(); at += 4) {
        out.pixels[at] = 0xFF;
    }
    return out;
}

} // namespace imagedecoder_detail

std::optional<BGRAImage> ImageDecoder::decode(std::string_view bytes) {
    static constexpr unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= sizeof pngSignature &&
        std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) == 0) {
        return imagedecoder_detail::decodePNG(bytes);
    }
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF) {
        return imagedecoder_detail::decodeJPEG(bytes);
    }
    return std::nullopt;
}

} // namespace obrisk
