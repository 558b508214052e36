/*
 * Turns a status message into the text and icon name shown for it, keeping no state. Splitting
 * looks only at the first line break, while the symbol is picked by fixed words in the text, so
 * rewording a message can change its icon.
 */
#include "App/Stage/StageCopy.h"

#include "Devices/Common/ErrorText.h"

namespace obrisk {

StageCopy::Split StageCopy::split(std::string_view message, std::string_view fallback) {
    std::string_view::size_type breakAt = message.find('\n');
    if (breakAt != std::string_view::npos) {
        std::string_view first = message.substr(0, breakAt);
        std::string_view rest = message.substr(breakAt + 1);
        // "Title\n" and "\nDetail" fall through here: the whole message, break included, becomes
        // the detail under the fallback title.
        if (!first.empty() && !rest.empty()) {
            return {std::string(first), std::string(rest)};
        }
    }
    Split result{std::string(fallback), std::nullopt};
    if (!message.empty()) {
        result.detail = std::string(message);
    }
    return result;
}

std::string StageCopy::symbol(std::string_view text, std::string_view fallback) {
    auto contains = [text](std::string_view part) { return text.find(part) != std::string_view::npos; };
    if (text.starts_with("Unlock") || text.starts_with("Wake")) {
        return "lock.iphone";
    }
    if (contains("camera")) {
        return "video.slash";
    }
    if (contains("Developer Mode")) {
        return "hammer.slash";
    }
    if (contains("cable")) {
        return "cable.connector.slash";
    }
    if (contains("busy") || contains("in use")) {
        return "lock";
    }
    return std::string(fallback);
}

std::string StageCopy::oneLine(std::string_view text) {
    // The qualifier is needed: a plain oneLine would find this function again and recurse without
    // end.
    return obrisk::oneLine(std::string(text));
}

} // namespace obrisk
