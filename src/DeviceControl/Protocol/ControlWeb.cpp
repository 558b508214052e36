#include "DeviceControl/Protocol/ControlWeb.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace obrisk {

namespace controlWebDetail {
// The bytes of a UTF-8 sequence that starts with `lead`; 0 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead) noexcept {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

// Valid UTF-8 cut at an arbitrary byte: a sequence cut short at the end becomes U+FFFD.
std::string cutUTF8(std::string_view text, std::size_t bytes) {
    std::string out(text.substr(0, bytes));
    const std::size_t tail = std::min<std::size_t>(out.size(), 3);
    for (std::size_t back = 1; back <= tail; ++back) {
        const auto byte = static_cast<unsigned char>(out[out.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: look further back
        }
        if (sequenceLength(byte) > back) {
            out.replace(out.size() - back, back, "\uFFFD");
        }
        break;
    }
    return out;
}
} // namespace controlWebDetail

const std::set<std::string, std::less<>>& ControlWeb::tools() {
    static const std::set<std::string, std::less<>> names{"device_web_pages",   "device_web_open",
                                                          "device_web_console", "device_web_network",
                                                          "device_web_eval",    "device_web_screenshot"};
    return names;
}

std::string ControlWeb::reason(std::string_view tool, ControlDeviceKind kind) {
    if (kind == ControlDeviceKind::iPhone) {
        return "Safari on a wired iPhone is reached through the lockdown Web Inspector service, which isn't "
               "built yet.";
    }
    return std::string(rawValue(kind)) + " has no verified " + std::string(tool) + " implementation.";
}

std::string ControlWeb::noPages(ControlDeviceKind kind) {
    return std::string(rawValue(kind)) + " has no web pages here.";
}

std::string ControlWeb::pageURL(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (parsed) {
        std::string scheme(parsed->scheme());
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if ((scheme == "http" || scheme == "https") && parsed->has_authority() && !parsed->host().empty()) {
            return std::string(text);
        }
    }
    throw ControlInvalid("url must be an absolute http or https URL. Use device_open_url for app links.");
}

JSONValue ControlWeb::bounded(const ControlWebValue& value, std::int64_t maxBytes) {
    const std::string text = value.value.encoded();
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxBytes, 0));
    if (text.size() <= limit) {
        return JSONObject{{"type", value.type}, {"value", value.value}};
    }
    return JSONObject{{"type", value.type},
                      {"truncated", true},
                      {"bytes", static_cast<std::int64_t>(text.size())},
                      {"preview", controlWebDetail::cutUTF8(text, limit)}};
}

} // namespace obrisk
