#include "EmulatorGRPC/EmulatorEndpoint.h"

#include "EmulatorGRPC/TextScan.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace obrisk {

namespace {

// The discovery files of a folder in listing order; a missing or unreadable folder has none.
std::vector<std::filesystem::path> iniFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return files;
    }
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        if (it->path().extension() == ".ini") {
            files.push_back(it->path());
        }
    }
    return files;
}

// The file's text, or nothing when it cannot be read or is not UTF-8.
std::optional<std::string> readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    auto result = std::move(text).str();
    if (!textscan::isValidUTF8(result)) {
        return std::nullopt;
    }
    return result;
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
    for (const auto& file : iniFiles(folder)) {
        auto text = readText(file);
        if (!text) {
            continue;
        }
        std::vector<std::int64_t> ports;
        for (auto line : textscan::splitLines(*text)) {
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
    for (const auto& file : iniFiles(folder)) {
        auto text = readText(file);
        if (!text) {
            continue;
        }
        if (auto endpoint = parse(*text, serial)) {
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
