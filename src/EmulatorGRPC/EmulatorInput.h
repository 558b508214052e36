#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obrisk {

// Pure mappings of the emulator's input path: picture points to panel pixels, and keys and
// typed text to device shell input commands.
struct EmulatorInput {
    static constexpr int pasteKeycode = 279;
    static constexpr int enterKeycode = 66;

    // x and y are fractions of the shown picture (0 at the left or top, 1 at the right or bottom);
    // only the two low bits of rotation count.
    static std::pair<std::int32_t, std::int32_t> panelPoint(double x, double y, int rotation,
                                                            std::pair<int, int> panel);

    static std::string keyCommand(int keyCode);

    // One shell command per line (with Enter between lines), every line single-quoted; nothing
    // when the text holds anything but printable ASCII and line breaks, or "%s".
    static std::optional<std::vector<std::string>> textCommands(std::string_view text);
};

} // namespace obrisk
