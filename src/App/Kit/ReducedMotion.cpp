#include "App/Kit/ReducedMotion.h"

#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string>

namespace obrisk::ReducedMotion {

namespace {

struct MotionState {
    bool read = false;
    bool on = false;
    std::optional<bool> forced;
};

MotionState& motionState() {
    static MotionState state;
    return state;
}

std::string trimmedLower(std::string_view value) {
    std::string text(text::trim(value));
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool readDesktop() {
    std::filesystem::path config = Paths::process().configHome();
    for (const char* folder : {"gtk-4.0", "gtk-3.0"}) {
        std::filesystem::path file = config / folder / "settings.ini";
        if (std::filesystem::exists(file)) {
            return readSettingsFile(file);
        }
    }
    return false;
}

} // namespace

bool readSettingsFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::string::size_type equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        if (trimmedLower(line.substr(0, equals)) == "gtk-enable-animations") {
            std::string value = trimmedLower(line.substr(equals + 1));
            return value == "false" || value == "0" || value == "no";
        }
    }
    return false;
}

bool isOn() {
    MotionState& state = motionState();
    if (state.forced) {
        return *state.forced;
    }
    if (!state.read) {
        state.on = readDesktop();
        state.read = true;
    }
    return state.on;
}

bool refresh() {
    MotionState& state = motionState();
    bool before = isOn();
    state.on = readDesktop();
    state.read = true;
    return isOn() != before;
}

void force(std::optional<bool> value) {
    motionState().forced = value;
}

} // namespace obrisk::ReducedMotion
