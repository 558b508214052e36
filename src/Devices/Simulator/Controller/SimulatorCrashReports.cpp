#include "Devices/Simulator/Controller/SimulatorCrashReports.h"

#include "DeviceControl/Protocol/ControlDigest.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceManagement/BuildRecord.h"
#include "Runtime/JSONValue.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/UUID.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace simcrash_detail {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isUTF8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80         ? 1
                             : (lead >> 5) == 6  ? 2
                             : (lead >> 4) == 14 ? 3
                             : (lead >> 3) == 30 ? 4
                                                 : 0;
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t next = 1; next < length; ++next) {
            auto byte = static_cast<unsigned char>(text[at + next]);
            if ((byte & 0xC0) != 0x80) {
                return false;
            }
            point = (point << 6) | (byte & 0x3F);
        }
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

bool isReportName(const std::string& name) {
    return name.ends_with(".ips") || name.ends_with(".crash");
}

// The value after "<label>" at the start of a line of a plain-text report, trimmed.
std::string lineValue(const std::string& text, std::string_view label) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view line(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
        if (line.starts_with(label)) {
            line.remove_prefix(label.size());
            std::size_t first = line.find_first_not_of(" \t");
            std::size_t last = line.find_last_not_of(" \t\r");
            return first == std::string_view::npos ? std::string()
                                                   : std::string(line.substr(first, last - first + 1));
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return {};
}

std::string member(const JSONValue* object, std::string_view key) {
    if (const JSONValue* value = object ? (*object)[std::string(key)] : nullptr) {
        if (const std::string* text = value->asString()) {
            return *text;
        }
    }
    return {};
}

// `text` as JSON when it is an object; nothing for anything else, a parse failure included.
std::optional<JSONValue> parsedObject(std::string_view text) {
    try {
        JSONValue value = JSONValue::parse(text);
        if (value.asObject()) {
            return value;
        }
    } catch (const std::exception&) { }
    return std::nullopt;
}

// The candidate report file names: the newest 512 by name, oldest first.
std::vector<std::string> candidates(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) {
            return names;
        }
        throw std::filesystem::filesystem_error("Cannot list the crash reports", directory, error);
    }
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        if (isReportName(name)) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    if (names.size() > SimulatorCrashReports::newest) {
        names.erase(names.begin(), names.end() - SimulatorCrashReports::newest);
    }
    return names;
}

enum class ReadFailure { none, folder, open, kind, read, content };

// A report's text read without following links: a regular file of at most 1 MB of UTF-8; `written`
// takes when the file was last written (seconds since 1970).
ReadFailure readReport(const std::filesystem::path& directory, const std::string& name, std::string& text,
                       std::int64_t* written = nullptr) {
    OwnedDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        return ReadFailure::folder;
    }
    OwnedDescriptor file(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        return ReadFailure::open;
    }
    struct stat facts { };
    if (::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode) ||
        static_cast<std::uint64_t>(facts.st_size) > SimulatorCrashReports::largest) {
        return ReadFailure::kind;
    }
    if (written != nullptr) {
        *written = static_cast<std::int64_t>(facts.st_mtim.tv_sec);
    }
    text.clear();
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return ReadFailure::read;
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        if (text.size() > SimulatorCrashReports::largest) {
            return ReadFailure::content;
        }
    }
    return isUTF8(text) ? ReadFailure::none : ReadFailure::content;
}

} // namespace simcrash_detail

std::optional<SimulatorCrashReports::Facts> SimulatorCrashReports::facts(const std::string& text) {
    using namespace simcrash_detail;
    Facts found;
    // An .ips report is a JSON header line and a JSON body. A header that parses stands on its own:
    // a body cut short or of another shape leaves the header to attribute the report, and a report
    // of one line is all header.
    std::optional<JSONValue> header;
    std::optional<JSONValue> body;
    const std::size_t firstLine = std::min(text.find('\n'), text.size());
    if (text.starts_with('{')) {
        header = parsedObject(std::string_view(text).substr(0, firstLine));
    }
    if (header) {
        body = parsedObject(std::string_view(text).substr(std::min(firstLine + 1, text.size())));
    }
    const JSONValue* headerObject = header ? &*header : nullptr;
    const JSONValue* bodyObject = body ? &*body : headerObject;
    found.processPath = member(bodyObject, "procPath");
    if (found.processPath.empty()) {
        found.processPath = lineValue(text, "Path:");
    }
    if (found.processPath.empty()) {
        return std::nullopt;
    }
    found.app = member(bodyObject ? (*bodyObject)["bundleInfo"] : nullptr, "CFBundleIdentifier");
    if (found.app.empty()) {
        found.app = member(headerObject, "bundleID");
    }
    if (found.app.empty()) {
        found.app = lineValue(text, "Identifier:");
    }
    found.name = member(headerObject, "app_name");
    if (found.name.empty()) {
        found.name = member(bodyObject, "procName");
    }
    if (found.name.empty()) {
        found.name = std::filesystem::path(found.processPath).filename().string();
    }
    for (const std::string& written : {member(headerObject, "timestamp"), member(bodyObject, "captureTime"),
                                       lineValue(text, "Date/Time:")}) {
        if ((found.time = reportTime(written))) {
            break;
        }
    }
    return found;
}

std::optional<std::int64_t> SimulatorCrashReports::reportTime(std::string_view written) {
    using namespace std::chrono;
    std::size_t at = 0;
    // `count` digits here, or none.
    auto digits = [&](std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t end = at + count; at < end; ++at) {
            if (at >= written.size() || written[at] < '0' || written[at] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (written[at] - '0');
        }
        return value;
    };
    auto take = [&](std::string_view any) {
        bool taken = at < written.size() && any.find(written[at]) != std::string_view::npos;
        at += taken ? 1 : 0;
        return taken;
    };
    std::optional<int> y = digits(4);
    std::optional<int> mo = take("-") ? digits(2) : std::nullopt;
    std::optional<int> d = take("-") ? digits(2) : std::nullopt;
    std::optional<int> h = take(" T") ? digits(2) : std::nullopt;
    std::optional<int> mi = take(":") ? digits(2) : std::nullopt;
    std::optional<int> s = take(":") ? digits(2) : std::nullopt;
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) {
        return std::nullopt;
    }
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    if (!date.ok()) {
        return std::nullopt;
    }
    if (take(".")) {
        while (at < written.size() && written[at] >= '0' && written[at] <= '9') {
            ++at;
        }
    }
    while (take(" ")) { }
    seconds offset{0};
    if (at < written.size() && (written[at] == '+' || written[at] == '-')) {
        const bool behind = written[at++] == '-';
        std::optional<int> oh = digits(2);
        take(":");
        std::optional<int> om = digits(2);
        if (!oh || !om || *oh > 23 || *om > 59) {
            return std::nullopt;
        }
        offset = (behind ? -1 : 1) * (hours(*oh) + minutes(*om));
    } else {
        take("Z");
    }
    if (at != written.size()) {
        return std::nullopt;
    }
    return (sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) - offset).time_since_epoch().count();
}

std::string SimulatorCrashReports::isoDate(std::int64_t seconds) {
    return internetDateText(BuildRecord::Date(std::chrono::seconds(seconds)));
}

bool SimulatorCrashReports::attributed(const std::string& processPath, const std::string& deviceID,
                                       const std::optional<std::filesystem::path>& deviceFolder) {
    using simcrash_detail::lowered;
    if (!UUID::parse(deviceID)) {
        return false;
    }
    std::string folder = "/coresimulator/devices/" + lowered(deviceID) + "/";
    if (lowered(processPath).find(folder) != std::string::npos) {
        return true;
    }
    if (!deviceFolder || !deviceFolder->is_absolute()) {
        return false;
    }
    // Compared as written, after dropping "." and ".." steps, so "<folder>/../other" is not inside.
    std::filesystem::path own = deviceFolder->lexically_normal();
    if (!own.has_filename()) {
        own = own.parent_path();
    }
    if (lowered(own.filename().string()) != lowered(deviceID)) {
        return false;
    }
    std::string inside = (own / "").string();
    std::string process = std::filesystem::path(processPath).lexically_normal().string();
    return process.size() > inside.size() && process.starts_with(inside);
}

std::vector<SimulatorCrashReports::Report>
SimulatorCrashReports::list(const std::optional<std::string>& app) const {
    using namespace simcrash_detail;
    std::vector<Report> reports;
    for (const std::string& name : candidates(directory)) {
        std::string text;
        std::int64_t written = 0;
        if (readReport(directory, name, text, &written) != ReadFailure::none) {
            continue;
        }
        std::optional<Facts> found = facts(text);
        if (!found || !attributed(found->processPath, deviceID, deviceFolder) ||
            (app && found->app != *app)) {
            continue;
        }
        std::string format = name.substr(name.rfind('.') + 1);
        reports.push_back({sha256Hex(deviceID + "/" + name), found->app, found->name, format,
                           isoDate(found->time.value_or(written))});
    }
    return reports;
}

std::string SimulatorCrashReports::read(const std::string& id) const {
    using namespace simcrash_detail;
    bool wellFormed = id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                      });
    if (!wellFormed) {
        throw ControlError::notFound("Use an opaque report id returned by device_crashes.");
    }
    std::optional<std::string> name;
    for (const std::string& candidate : candidates(directory)) {
        if (sha256Hex(deviceID + "/" + candidate) == id) {
            name = candidate;
            break;
        }
    }
    if (!name) {
        throw ControlError::notFound("The crash report is no longer available.");
    }
    if (name->find('/') != std::string::npos || *name == "." || *name == "..") {
        throw ControlError::notFound("Invalid crash report id.");
    }
    std::string text;
    switch (readReport(directory, *name, text)) {
    case ReadFailure::none:
        break;
    case ReadFailure::folder:
        throw ControlError::unavailable("The crash report directory is unavailable.");
    case ReadFailure::open:
        throw ControlError::unavailable("The crash report cannot be opened safely.");
    case ReadFailure::kind:
        throw ControlError::unavailable("Only regular crash reports up to 1 MB can be read.");
    case ReadFailure::read:
        throw ControlError::unavailable("The crash report could not be read.");
    case ReadFailure::content:
        throw ControlError::unavailable("The crash report exceeds 1 MB or is not UTF-8 text.");
    }
    std::optional<Facts> found = facts(text);
    if (!found || !attributed(found->processPath, deviceID, deviceFolder)) {
        throw ControlError::unsupported("This report cannot be attributed to the selected simulator.");
    }
    return text;
}

} // namespace obrisk
