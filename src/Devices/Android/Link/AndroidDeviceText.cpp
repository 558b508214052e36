#include "Devices/Android/Link/AndroidDeviceText.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/UUID.h"

#include <array>
#include <charconv>
#include <cmath>

namespace obrisk::androiddevicetext {

std::string numberText(double value) {
    // The shortest form on its own picks the exponent whenever it is shorter (0.0005 would be
    // "5e-04", 100000 "1e+05"): the form is chosen by the magnitude instead.
    const double magnitude = std::fabs(value);
    const bool fixed = magnitude == 0 || !std::isfinite(value) || (magnitude >= 1e-4 && magnitude < 1e16);
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer.data(), error == std::errc{} ? end : buffer.data());
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string shortTag() {
    return UUID::random().upperText().substr(0, 8);
}

std::string describe(const ControlError& error) {
    std::string text(error.kindText());
    text += "(\"";
    for (char c : error.reason()) {
        switch (c) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\r':
            text += "\\r";
            break;
        default:
            text += c;
        }
    }
    text += "\")";
    return text;
}

} // namespace obrisk::androiddevicetext
