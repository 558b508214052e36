#include "App/Model/OpenURLText.h"

#include <algorithm>
#include <cctype>

namespace obrisk::OpenURLText {

namespace openurltext_detail {

bool isURLCharacter(unsigned char c) {
    if (std::isalnum(c) != 0) {
        return true;
    }
    // Unreserved and reserved characters, and the escape sign.
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=%";
    return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

// The whole text is made of characters a URL may hold.
bool isURLText(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return isURLCharacter(static_cast<unsigned char>(c)); });
}

// The scheme's length when the text starts with one and its ":" (a letter, then letters, digits,
// "+", "-" or "."); zero otherwise.
std::size_t schemeLength(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
        return 0;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') {
            return 0;
        }
    }
    return colon;
}

std::optional<std::string> hostForm(std::string_view text) {
    if (text.find('.') == std::string_view::npos && !text.starts_with("localhost")) {
        return std::nullopt;
    }
    std::string url = "https://" + std::string(text);
    if (!isURLText(url)) {
        return std::nullopt;
    }
    return url;
}

} // namespace openurltext_detail

std::optional<std::string> parse(std::string_view text) {
    using namespace openurltext_detail;
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; })) {
        return std::nullopt;
    }
    std::size_t scheme = isURLText(text) ? schemeLength(text) : 0;
    if (scheme == 0) {
        return hostForm(text);
    }
    if (text.find("://") != std::string_view::npos) {
        return std::string(text);
    }
    std::string_view rest = text.substr(scheme + 1);
    if (std::all_of(rest.begin(), rest.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        // A host and its port, which read like a scheme and a path.
        return hostForm(text);
    }
    return std::string(text);
}

} // namespace obrisk::OpenURLText
