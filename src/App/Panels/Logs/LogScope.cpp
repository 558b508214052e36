#include "App/Panels/Logs/LogScope.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace obrisk {

std::optional<std::string> LogForeground::label() const {
    if (!app) {
        return std::nullopt;
    }
    std::string_view rest = *app;
    while (!rest.empty() && rest.back() == '.') {
        rest.remove_suffix(1);
    }
    if (rest.empty()) {
        return app;
    }
    std::size_t dot = rest.rfind('.');
    return std::string(dot == std::string_view::npos ? rest : rest.substr(dot + 1));
}

bool LogForeground::see(const std::optional<std::string>& reported) {
    if (reported == app) {
        return false;
    }
    app = reported;
    processes.clear();
    return true;
}

std::optional<std::string> LogForeground::appIn(const std::optional<std::string>& reported) {
    // Its service label comes in either case, as launchd lists it or as accessibility names it.
    static constexpr std::string_view homeScreen = "com.apple.springboard";
    const bool home = reported && std::equal(reported->begin(), reported->end(), homeScreen.begin(),
                                             homeScreen.end(), [](char a, char b) {
                                                 return std::tolower(static_cast<unsigned char>(a)) == b;
                                             });
    return home ? std::nullopt : reported;
}

} // namespace obrisk
