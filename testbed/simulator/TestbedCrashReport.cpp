/*
 * Turns a crash record into a two-part JSON report and stores it under a name no other report in
 * the folder holds. The write step builds a stem from the process name and crash time, gets the
 * contents from the text step, then searches for a free name. Choosing the destination is
 * separate: the caller asks for the folder and passes it in.
 */
#include "TestbedCrashReport.h"

#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"
#include "Runtime/UUID.h"

#include <cerrno>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace obrisk::testbed {

namespace {

// Formats in local time at whole-second precision. The result must fit in 63 characters plus the
// terminator; the longest pattern used here, the timestamp with its zone offset, takes 25.
std::string formatted(std::chrono::system_clock::time_point at, const char* pattern) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buffer[64] = {};
    std::strftime(buffer, sizeof buffer, pattern, &local);
    return buffer;
}

} // namespace

std::filesystem::path TestbedCrashReport::folder() {
    const Paths& paths = Paths::process();
    // An unset or relative value falls through to the host's folder, so the override is never
    // resolved against the working directory.
    if (std::optional<std::string> named = paths.variable("OBRISK_TESTBED_CRASH_REPORTS");
        named && std::filesystem::path(*named).is_absolute()) {
        return *named;
    }
    return paths.crashReports();
}

std::string TestbedCrashReport::text(const TestbedCrash& crash) {
    std::string time = formatted(crash.at, "%Y-%m-%d %H:%M:%S %z");
    // One random id goes into both the header and the body, tying the two parts together; each
    // call makes a new one.
    std::string incident = UUID::random().upperText();
    JSONValue header = JSONValue::object({
        {"app_name", crash.processName},
        {"timestamp", time},
        {"app_version", crash.version},
        {"bug_type", "309"},
        {"bundleID", crash.bundleID},
        {"name", crash.processName},
        {"incident_id", incident},
    });
    JSONValue body = JSONValue::object({
        {"incident", incident},
        {"captureTime", time},
        {"procPath", crash.processPath.string()},
        {"procName", crash.processName},
        {"pid", crash.pid},
        {"bundleInfo", JSONValue::object({{"CFBundleIdentifier", crash.bundleID},
                                          {"CFBundleShortVersionString", crash.version}})},
        {"exception", JSONValue::object({{"type", "EXC_CRASH"}, {"signal", "SIGABRT"}})},
        {"termination", JSONValue::object({{"namespace", "SIGNAL"}, {"indicator", "Abort trap: 6"}})},
        {"asi", JSONValue::object({{"libsystem_c.dylib", JSONValue::array({JSONValue(crash.reason)})}})},
    });
    return header.encoded() + "\n" + body.encoded();
}

std::filesystem::path TestbedCrashReport::write(const std::filesystem::path& folder,
                                                const TestbedCrash& crash) {
    ensureFolder(folder, 0700);
    std::string stem = crash.processName + "-" + formatted(crash.at, "%Y-%m-%d-%H%M%S");
    // Built once before the search, so moving on to another name keeps the same incident id.
    std::string report = text(crash);
    // Claim a free name first (exclusively), then fill it atomically.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::filesystem::path file =
            folder / (attempt == 0 ? stem + ".ips" : stem + "-" + std::to_string(attempt) + ".ips");
        int claimed = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (claimed < 0) {
            // Only a taken name is worth another try; other errors, such as a missing permission,
            // are thrown at once.
            if (errno == EEXIST) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "Cannot write the crash report");
        }
        ::close(claimed);
        writeFileAtomically(file, report, 0600);
        return file;
    }
    throw std::system_error(EEXIST, std::generic_category(), "No free name for the crash report");
}

} // namespace obrisk::testbed
