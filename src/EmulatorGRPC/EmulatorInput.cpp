#include "EmulatorGRPC/EmulatorInput.h"

#include "Runtime/Text.h"

#include <algorithm>

namespace obrisk {

std::pair<std::int32_t, std::int32_t> EmulatorInput::panelPoint(double x, double y, int rotation,
                                                                std::pair<int, int> panel) {
    double u = std::clamp(x, 0.0, 1.0);
    double v = std::clamp(y, 0.0, 1.0);
    double px = u, py = v;
    switch (rotation & 3) {
    case 1:
        px = 1 - v;
        py = u;
        break;
    case 2:
        px = 1 - u;
        py = 1 - v;
        break;
    case 3:
        px = v;
        py = 1 - u;
        break;
    default:
        break;
    }
    return {static_cast<std::int32_t>(px * (panel.first - 1)),
            static_cast<std::int32_t>(py * (panel.second - 1))};
}

std::string EmulatorInput::keyCommand(int keyCode) {
    return "cmd input keyevent " + std::to_string(keyCode);
}

std::optional<std::vector<std::string>> EmulatorInput::textCommands(std::string_view text) {
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        normalized.push_back(text[i]);
    }
    std::vector<std::string> commands;
    if (normalized.empty()) {
        return commands;
    }
    std::size_t start = 0;
    for (std::size_t index = 0;; ++index) {
        auto end = normalized.find('\n', start);
        std::string_view line =
            std::string_view(normalized)
                .substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (index > 0) {
            commands.push_back(keyCommand(enterKeycode));
        }
        if (!line.empty()) {
            for (char c : line) {
                auto byte = static_cast<unsigned char>(c);
                if (byte < 32 || byte > 126) {
                    return std::nullopt;
                }
            }
            // "input text" reads %s as a space, so a literal one cannot be typed.
            if (line.find("%s") != std::string_view::npos) {
                return std::nullopt;
            }
            // The device shell takes the quoted word literally ($(, `, \, ;, quotes).
            std::string spaced;
            for (char c : line) {
                spaced += c == ' ' ? std::string_view("%s") : std::string_view(&c, 1);
            }
            commands.push_back("cmd input text " + text::shellQuoted(spaced));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return commands;
}

} // namespace obrisk
