#include "App/Feedback/LaunchMarker.h"

#include "Runtime/Log.h"
#include "Runtime/Paths.h"
#include "Runtime/ProcStat.h"

#include <charconv>
#include <sstream>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

// The file's content, empty when it cannot be read: nothing here throws.
std::string contentOf(const fs::path& path) {
    try {
        return readWholeFile(path).value_or(std::string());
    } catch (const std::system_error&) {
        return {};
    }
}

std::optional<LaunchMarker::Identity> parse(const std::string& text) {
    LaunchMarker::Identity identity;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("boot=")) {
            identity.boot = line.substr(5);
        } else if (line.starts_with("start=")) {
            std::string_view value = std::string_view(line).substr(6);
            if (std::from_chars(value.data(), value.data() + value.size(), identity.start).ec !=
                std::errc{}) {
                return std::nullopt;
            }
        }
    }
    if (identity.boot.empty() || identity.start == 0) {
        return std::nullopt;
    }
    return identity;
}

// The pid in "<process>-<pid>.running", when the name is one of `process`'s marks.
std::optional<pid_t> markedPID(const std::string& name, std::string_view process) {
    std::string prefix = std::string(process) + "-";
    if (!name.starts_with(prefix) || !name.ends_with(LaunchMarker::extension)) {
        return std::nullopt;
    }
    std::string_view digits = std::string_view(name).substr(
        prefix.size(), name.size() - prefix.size() - LaunchMarker::extension.size());
    pid_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc{} || end != digits.data() + digits.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

} // namespace

std::optional<LaunchMarker::Identity> LaunchMarker::identity(pid_t pid) {
    std::string stat = contentOf("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string_view> fields = procStatFields(stat);
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") {
        return std::nullopt; // gone, or ended and waiting to be reaped
    }
    Identity identity;
    std::string boot = contentOf("/proc/sys/kernel/random/boot_id");
    identity.boot = boot.substr(0, boot.find('\n'));
    std::string_view start = fields[19];
    if (std::from_chars(start.data(), start.data() + start.size(), identity.start).ec != std::errc{} ||
        identity.boot.empty()) {
        return std::nullopt;
    }
    return identity;
}

std::string LaunchMarker::text(const Identity& identity) {
    return "boot=" + identity.boot + "\nstart=" + std::to_string(identity.start) + "\n";
}

LaunchMarker::LaunchMarker(const fs::path& folder, std::string_view process) {
    std::optional<Identity> self = identity(::getpid());
    std::error_code error;
    fs::create_directories(folder, error);
    if (!self || error) {
        logMessage(LogLevel::error, "feedback", "The app's running mark could not be made");
        return;
    }
    fs::path path =
        folder / (std::string(process) + "-" + std::to_string(::getpid()) + std::string(extension));
    // Replaced whole, so a launch that reads the folder meanwhile never sees half a mark.
    try {
        writeFileAtomically(path, text(*self));
    } catch (const std::system_error&) {
        logMessage(LogLevel::error, "feedback", "The app's running mark could not be written");
        return;
    }
    path_ = std::move(path);
}

LaunchMarker::~LaunchMarker() {
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

std::size_t LaunchMarker::takeEnded(const fs::path& folder, std::string_view process) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return 0;
    }
    std::vector<fs::path> ended;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) {
            break;
        }
        std::optional<pid_t> pid = markedPID(entries->path().filename().string(), process);
        if (!pid || !entries->is_regular_file(error)) {
            continue;
        }
        std::optional<Identity> marked = parse(contentOf(entries->path()));
        std::optional<Identity> running = identity(*pid);
        // The same id in a later run, or in another boot, is another process.
        if (!running || (marked && *running != *marked)) {
            ended.push_back(entries->path());
        }
    }
    for (const fs::path& path : ended) {
        fs::remove(path, error);
    }
    return ended.size();
}

} // namespace obrisk
