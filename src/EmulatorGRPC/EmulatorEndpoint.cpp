#include "EmulatorGRPC/EmulatorEndpoint.h"

#include "EmulatorGRPC/TextScan.h"
#include "Runtime/PrivateEntry.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace obrisk {

namespace {

// A discovery file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t fileLimit = 1 << 20;

// The texts of the folder's discovery files in listing order. The folder and each file count only
// when they are this user's and no one else can write them: without a runtime folder they sit under
// /tmp, where another account could otherwise announce an emulator of its own under the person's
// serial and be sent their input. A missing or unreadable folder has none; a file that cannot be
// read, or is not UTF-8, is left out.
std::vector<std::string> iniTexts(const std::filesystem::path& folder) {
    std::vector<std::string> texts;
    OwnedDescriptor opened = openPrivate(AT_FDCWD, folder.string(), EntryKind::folder);
    if (!opened) {
        return texts;
    }
    for (const std::string& name : privateFolderNames(opened.get())) {
        if (std::filesystem::path(name).extension() != ".ini") {
            continue;
        }
        std::optional<std::string> text = readPrivateFile(opened.get(), name, fileLimit);
        if (text && textscan::isValidUTF8(*text)) {
            texts.push_back(std::move(*text));
        }
    }
    return texts;
}

} // namespace

std::filesystem::path EmulatorEndpoint::discoveryDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "avd" / "running";
    }
    std::string user;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> scratch(4096);
    if (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found &&
        found->pw_name) {
        user = found->pw_name;
    } else if (const char* name = std::getenv("USER")) {
        user = name;
    }
    return std::filesystem::path("/tmp") / ("android-" + user) / "avd" / "running";
}

std::set<std::string> EmulatorEndpoint::discoveredSerials(const std::filesystem::path& folder) {
    std::set<std::string> serials;
    for (const std::string& text : iniTexts(folder)) {
        std::vector<std::int64_t> ports;
        for (auto line : textscan::splitLines(text)) {
            constexpr std::string_view key = "port.serial=";
            if (!line.starts_with(key)) {
                continue;
            }
            auto port = textscan::parseDecimal(line.substr(key.size()));
            if (port && *port >= 5554 && *port <= 65534 && *port % 2 == 0) {
                ports.push_back(*port);
            }
        }
        if (ports.size() == 1) {
            serials.insert("emulator-" + std::to_string(ports.front()));
        }
    }
    return serials;
}

std::optional<EmulatorEndpoint> EmulatorEndpoint::find(std::string_view serial,
                                                       const std::filesystem::path& folder) {
    for (const std::string& text : iniTexts(folder)) {
        if (auto endpoint = parse(text, serial)) {
            return endpoint;
        }
    }
    return std::nullopt;
}

std::optional<EmulatorEndpoint> EmulatorEndpoint::parse(std::string_view text, std::string_view serial) {
    std::map<std::string_view, std::string_view> values;
    for (auto line : textscan::splitLines(text)) {
        auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    auto consolePort = values.find("port.serial");
    if (consolePort == values.end() || "emulator-" + std::string(consolePort->second) != serial) {
        return std::nullopt;
    }
    auto grpcPort = values.find("grpc.port");
    if (grpcPort == values.end()) {
        return std::nullopt;
    }
    auto port = textscan::parseDecimal(grpcPort->second);
    if (!port || *port < 1 || *port > 65535) {
        return std::nullopt;
    }
    if (values.contains("grpc.jwks")) {
        return std::nullopt;
    }
    EmulatorEndpoint endpoint;
    endpoint.port = static_cast<int>(*port);
    if (auto token = values.find("grpc.token"); token != values.end()) {
        endpoint.token = std::string(token->second);
    }
    return endpoint;
}

} // namespace obrisk
