#pragma once

// The encoding a page asks for: H.264 for the browser's video decoder, or JPEG pictures.
//
// Light header.

#include <optional>
#include <string_view>

namespace obrisk {

enum class WebCodec { h264, jpeg };

constexpr std::string_view name(WebCodec codec) noexcept {
    return codec == WebCodec::h264 ? "h264" : "jpeg";
}

constexpr std::optional<WebCodec> webCodecFrom(std::string_view text) noexcept {
    if (text == "h264") {
        return WebCodec::h264;
    }
    if (text == "jpeg") {
        return WebCodec::jpeg;
    }
    return std::nullopt;
}

} // namespace obrisk
