#include "App/Feedback/LaunchMarker.h"

#include "Runtime/Log.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

std::string firstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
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
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // The name in parentheses may hold blanks; the fields after it are counted from its end.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // The state is the 3rd field and the start time the 22nd.
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 3 && (field == "Z" || field == "X")) {
            return std::nullopt; // ended, waiting to be reaped
        }
        if (index == 22) {
            Identity identity;
            identity.boot = firstLine("/proc/sys/kernel/random/boot_id");
            if (std::from_chars(field.data(), field.data() + field.size(), identity.start).ec !=
                    std::errc{} ||
                identity.boot.empty()) {
                return std::nullopt;
            }
            return identity;
        }
    }
    return std::nullopt;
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
    // Written aside and renamed, so a launch that reads the folder meanwhile never sees half a mark.
    fs::path aside = path;
    aside += ".new";
    int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::string body = text(*self);
    bool written = fd >= 0 && ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written || ::rename(aside.c_str(), path.c_str()) != 0) {
        ::unlink(aside.c_str());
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
        std::optional<Identity> marked = parse([&] {
            std::ifstream in(entries->path());
            std::ostringstream all;
            all << in.rdbuf();
            return all.str();
        }());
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
