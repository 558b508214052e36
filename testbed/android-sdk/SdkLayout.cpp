#include "SdkLayout.h"

#include <cstdlib>
#include <fstream>

#include <pwd.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace fs = std::filesystem;

const std::vector<HardwareProfile>& hardwareProfiles() {
    static const std::vector<HardwareProfile> profiles{
        {"medium_phone", "Medium Phone", 1080, 2400, 420, 2048},
        {"pixel_6", "Pixel 6", 1080, 2400, 420, 2048},
        {"pixel_8", "Pixel 8", 1080, 2400, 420, 2048},
        {"pixel_tablet", "Pixel Tablet", 2560, 1600, 320, 4096},
    };
    return profiles;
}

fs::path sdkRoot(const fs::path& invoked, int levels) {
    fs::path tool = invoked.is_absolute() ? invoked : fs::absolute(invoked);
    fs::path root = tool.parent_path();
    for (int i = 0; i < levels; ++i) {
        root = root.parent_path();
    }
    return root;
}

fs::path userHome() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/";
}

fs::path avdHome() {
    if (const char* home = std::getenv("ANDROID_AVD_HOME"); home && *home == '/') {
        return home;
    }
    return userHome() / ".android" / "avd";
}

std::optional<std::map<std::string, std::string>> readIni(const fs::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        auto trim = [](std::string text) {
            auto first = text.find_first_not_of(" \t\r");
            auto last = text.find_last_not_of(" \t\r");
            return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        };
        values[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
    }
    return values;
}

} // namespace obrisk::testbed
