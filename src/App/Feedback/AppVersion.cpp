#include "App/Feedback/AppVersion.h"

#include "App/Feedback/BoundedReplace.h"
#include "Runtime/Text.h"

#include <fstream>
#include <sstream>

#include <sys/utsname.h>

#ifndef OBRISK_APP_VERSION
#define OBRISK_APP_VERSION ""
#endif
#ifndef OBRISK_APP_BUILD
#define OBRISK_APP_BUILD ""
#endif

namespace obrisk {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> readSmallFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return content.str();
}

// The value of the first "key : value" line of a /proc/cpuinfo style file.
std::optional<std::string> fieldOf(std::string_view content, std::string_view key) {
    std::istringstream lines{std::string(content)};
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(':');
        if (colon != std::string::npos && text::trim(std::string_view(line).substr(0, colon)) == key) {
            return std::string(text::trim(std::string_view(line).substr(colon + 1)));
        }
    }
    return std::nullopt;
}

// A value of /etc/os-release: KEY=value, the value optionally in double quotes.
std::optional<std::string> osReleaseField(std::string_view content, std::string_view key) {
    std::istringstream lines{std::string(content)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view view = text::trim(line);
        if (view.size() <= key.size() || view.substr(0, key.size()) != key || view[key.size()] != '=') {
            continue;
        }
        std::string_view value = view.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return std::nullopt;
}

bool validName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') {
        return false;
    }
    char previous = 0;
    for (char c : name) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
        if (!word && !(c == '.' && previous != '.')) {
            return false;
        }
        previous = c;
    }
    return true;
}

std::optional<std::string> machineModel(const fs::path& root) {
    fs::path dmi = root / "sys/devices/virtual/dmi/id";
    auto product = readSmallFile(dmi / "product_name");
    if (!product || text::trim(*product).empty()) {
        return std::nullopt;
    }
    std::string model(text::trim(*product));
    if (auto vendor = readSmallFile(dmi / "sys_vendor")) {
        std::string_view name = text::trim(*vendor);
        if (!name.empty() && model.rfind(name, 0) != 0) {
            model = std::string(name) + " " + model;
        }
    }
    return model;
}

std::string orUnavailable(std::string_view value) {
    return value.empty() ? std::string("unavailable") : std::string(value);
}

} // namespace

std::string AppVersion::shortVersion() {
    return orUnavailable(OBRISK_APP_VERSION);
}

std::string AppVersion::build() {
    return orUnavailable(OBRISK_APP_BUILD);
}

std::optional<std::string> AppVersion::sysctl(std::string_view name) {
    return sysctl(name, "/");
}

std::optional<std::string> AppVersion::sysctl(std::string_view name, const fs::path& root) {
    if (name == "hw.model") {
        return machineModel(root);
    }
    if (name == "machdep.cpu.brand_string") {
        auto cpuinfo = readSmallFile(root / "proc/cpuinfo");
        return cpuinfo ? fieldOf(*cpuinfo, "model name") : std::nullopt;
    }
    if (!validName(name)) {
        return std::nullopt;
    }
    std::string relative(name);
    for (char& c : relative) {
        c = c == '.' ? '/' : c;
    }
    auto value = readSmallFile(root / "proc/sys" / relative);
    if (!value) {
        return std::nullopt;
    }
    // Like the system call: the bytes up to the first zero byte, without the trailing line feed.
    value->resize(std::min(value->size(), value->find('\0')));
    if (!value->empty() && value->back() == '\n') {
        value->pop_back();
    }
    return value;
}

std::string AppVersion::osVersion() {
    utsname names{};
    std::string kernel = ::uname(&names) == 0 ? std::string(names.release) : std::string();
    return osVersion("/", kernel);
}

std::string AppVersion::osVersion(const fs::path& root, std::string_view kernelRelease) {
    std::optional<std::string> pretty;
    if (auto content = readSmallFile(root / "etc/os-release")) {
        pretty = osReleaseField(*content, "PRETTY_NAME");
    }
    if (pretty && !pretty->empty()) {
        return kernelRelease.empty() ? *pretty : *pretty + ", kernel " + std::string(kernelRelease);
    }
    return kernelRelease.empty() ? std::string("unavailable") : "Linux " + std::string(kernelRelease);
}

} // namespace obrisk
