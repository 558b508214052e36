#include "Devices/Android/Link/AndroidDeviceText.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "Runtime/UUID.h"

#include <array>
#include <charconv>

namespace obrisk::androiddevicetext {

std::string numberText(double value) {
    std::array<char, 64> buffer{};
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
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
