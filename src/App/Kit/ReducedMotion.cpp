#include "App/Kit/ReducedMotion.h"

#include "Platform/Desktop/DesktopSwitch.h"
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
    bool opened = false; // the desktop's switch was looked for
    std::unique_ptr<DesktopSwitch> animations;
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

// The value of "gtk-enable-animations" in a settings file, when it names one.
std::optional<std::string> animationsValue(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::string::size_type equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        if (trimmedLower(line.substr(0, equals)) == "gtk-enable-animations") {
            return trimmedLower(line.substr(equals + 1));
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> settingsFile() {
    for (const std::filesystem::path& file : settingsFiles()) {
        std::error_code ignored;
        if (std::filesystem::exists(file, ignored)) {
            return file;
        }
    }
    return std::nullopt;
}

bool readDesktop() {
    DesktopSwitch* animations = animationsSwitch();
    if (animations != nullptr) {
        if (std::optional<bool> set = animations->userValue()) {
            return !*set;
        }
    }
    if (std::optional<std::filesystem::path> file = settingsFile(); file && namesAnimations(*file)) {
        return readSettingsFile(*file);
    }
    return animations != nullptr && !animations->value();
}

} // namespace

std::vector<std::filesystem::path> settingsFiles() {
    std::filesystem::path config = Paths::process().configHome();
    return {config / "gtk-4.0" / "settings.ini", config / "gtk-3.0" / "settings.ini"};
}

bool namesAnimations(const std::filesystem::path& file) {
    return animationsValue(file).has_value();
}

bool readSettingsFile(const std::filesystem::path& file) {
    std::optional<std::string> value = animationsValue(file);
    return value && (*value == "false" || *value == "0" || *value == "no");
}

DesktopSwitch* animationsSwitch() {
    MotionState& state = motionState();
    if (!state.opened) {
        state.opened = true;
        state.animations = DesktopSwitch::open("org.gnome.desktop.interface", "enable-animations");
    }
    return state.animations.get();
}

void useAnimationsSwitch(std::unique_ptr<DesktopSwitch> animations) {
    MotionState& state = motionState();
    state.opened = animations != nullptr;
    state.animations = std::move(animations);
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
