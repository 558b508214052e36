#include "Devices/Common/Screenshots.h"

#include "DeviceManagement/BackendFailure.h"
#include "Platform/Image/ImageCodec.h"
#include "Platform/Image/RasterImage.h"
#include "Runtime/Clock.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Paths.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <system_error>
#include <vector>

namespace obrisk {

namespace screenshotsDetail {

double sRGBToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::uint8_t linearToSRGB8(double v) {
    v = v <= 0 ? 0 : v >= 1 ? 1 : v;
    double encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(encoded * 255));
}

// Display P3 shares sRGB's transfer curve; only the primaries differ (linear P3 to linear sRGB).
constexpr std::array<std::array<double, 3>, 3> p3ToSRGB{{
    {1.2249401, -0.2249404, 0.0},
    {-0.0420569, 1.0420571, 0.0},
    {-0.0196376, -0.0786361, 1.0982735},
}};

// The picture as opaque 8-bit sRGB in blue-green-red order.
BGRAImage eightBitSRGB(const RasterImage& image) {
    BGRAImage out;
    out.width = static_cast<std::size_t>(image.width);
    out.height = static_cast<std::size_t>(image.height);
    out.pixels.resize(out.width * out.height * 4);
    bool wide = image.format == PixelFormat::rgba16;
    double top = wide ? 65535.0 : 255.0;
    std::vector<double> linear;
    if (image.colorSpace == ColorSpace::displayP3) {
        linear.resize(wide ? 65536 : 256);
        for (std::size_t v = 0; v < linear.size(); ++v) {
            linear[v] = sRGBToLinear(static_cast<double>(v) / top);
        }
    }
    for (std::size_t y = 0; y < out.height; ++y) {
        const std::uint8_t* row = image.row(static_cast<int>(y));
        std::uint8_t* target = out.pixels.data() + y * out.width * 4;
        for (std::size_t x = 0; x < out.width; ++x) {
            std::array<unsigned, 3> rgb{};
            if (wide) {
                const auto* p = reinterpret_cast<const std::uint16_t*>(row + x * 8);
                rgb = {p[0], p[1], p[2]};
            } else {
                const std::uint8_t* p = row + x * 4;
                rgb = image.format == PixelFormat::bgra8 ? std::array<unsigned, 3>{p[2], p[1], p[0]}
                                                         : std::array<unsigned, 3>{p[0], p[1], p[2]};
            }
            std::array<std::uint8_t, 3> srgb{};
            if (image.colorSpace == ColorSpace::displayP3) {
                for (std::size_t c = 0; c < 3; ++c) {
                    auto& m = p3ToSRGB[c];
                    srgb[c] =
                        linearToSRGB8(m[0] * linear[rgb[0]] + m[1] * linear[rgb[1]] + m[2] * linear[rgb[2]]);
                }
            } else {
                for (std::size_t c = 0; c < 3; ++c) {
                    srgb[c] = static_cast<std::uint8_t>(wide ? (rgb[c] * 255 + 32767) / 65535 : rgb[c]);
                }
            }
            target[x * 4] = srgb[2];
            target[x * 4 + 1] = srgb[1];
            target[x * 4 + 2] = srgb[0];
            target[x * 4 + 3] = 0xFF;
        }
    }
    return out;
}

} // namespace screenshotsDetail

BGRAImage Screenshots::eightBit(const RasterImage& image) {
    return screenshotsDetail::eightBitSRGB(image);
}

std::string Screenshots::png(const RasterImage& image) {
    if (!image.isValid() || image.width <= 0 || image.height <= 0) {
        throw BackendFailure::unavailable(std::string(encodingFailure));
    }
    try {
        BGRAImage converted = eightBit(image);
        return ImageCodec::png(converted.view());
    } catch (const ImageCodec::Failure&) {
        throw BackendFailure::unavailable(std::string(encodingFailure));
    } catch (const std::bad_alloc&) {
        throw BackendFailure::unavailable(std::string(encodingFailure));
    }
}

std::string Screenshots::fileSafeName(std::string_view name) {
    std::string safe(name);
    for (char& c : safe) {
        if (c == '/' || c == ':') {
            c = '-';
        }
    }
    if (!safe.empty() && safe.front() == '.') {
        safe.front() = '-';
    }
    return safe;
}

std::string Screenshots::stamp(std::chrono::system_clock::time_point at) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::array<char, 32> text{};
    std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H.%M.%SZ", &utc);
    return std::string(text.data(), length);
}

std::filesystem::path Screenshots::reserve(const std::filesystem::path& folder, std::string_view name,
                                           std::chrono::system_clock::time_point at,
                                           std::string_view extension) {
    std::filesystem::create_directories(folder);
    std::string base = fileSafeName(name) + " " + stamp(at);
    for (int attempt = 1;; ++attempt) {
        std::string suffix = attempt == 1 ? "" : "-" + std::to_string(attempt);
        std::filesystem::path file = folder / (base + suffix + std::string(extension));
        OwnedDescriptor created(
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (created) {
            return file;
        }
        if (errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), file.string());
        }
    }
}

std::filesystem::path Screenshots::save(const RasterImage& image, std::string_view name,
                                        const std::filesystem::path& folder,
                                        std::chrono::system_clock::time_point at) {
    std::string bytes = png(image);
    std::filesystem::path file = reserve(folder, name, at, ".png");
    try {
        // Replaces the reserved empty file in one step, so no half-written picture is ever seen.
        writeFileAtomically(file, bytes, 0644);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw;
    }
    return file;
}

std::filesystem::path Screenshots::save(const RasterImage& image, std::string_view name) {
    return save(image, name, picturesFolder(), Clock::live().wallNow());
}

std::filesystem::path Screenshots::picturesFolder() {
    return Paths::process().userFolder(UserFolder::pictures) / folderName;
}

std::filesystem::path Screenshots::moviesFolder() {
    return Paths::process().userFolder(UserFolder::movies) / folderName;
}

} // namespace obrisk
