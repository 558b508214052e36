#include "App/Panels/Logs/LogScope.h"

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

} // namespace obrisk
