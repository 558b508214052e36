/*
 * Writes log entries as JSON lines and converts their timestamps in both directions. A single
 * entry is stamped with the current time and handed to the batch form, which joins its lines into
 * one text before opening the file. Reading a time accepts the full form that writing produces and
 * a shorter local form.
 */
#include "TestbedLog.h"

#include "Runtime/Clock.h"
#include "Runtime/JSONValue.h"

#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace obrisk::testbed {

std::string TestbedLog::timestamp(std::chrono::system_clock::time_point at) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    long fraction = static_cast<long>(micros % 1000000);
    // Division truncates toward zero, so times before 1970 leave a negative remainder. One
    // microsecond before the epoch gives second 0 and fraction -1, corrected here to second -1 and
    // fraction 999999.
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    char day[32], zone[8];
    std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char text[64];
    // The fraction is padded to six digits, which parseTime() relies on when it reads the digits
    // as a plain count of microseconds.
    std::snprintf(text, sizeof text, "%s.%06ld%s", day, fraction, zone);
    return text;
}

std::optional<std::chrono::system_clock::time_point> TestbedLog::parseTime(const std::string& text) {
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long fraction = 0;
    char sign = 0;
    int zoneHours = 0, zoneMinutes = 0;
    int consumed = 0;
    // %n records how many characters were read, so that whatever follows the seconds can be
    // examined separately.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6) {
        return std::nullopt;
    }
    std::string rest = text.substr(static_cast<std::size_t>(consumed));
    bool zoned = false;
    if (!rest.empty()) {
        int more = 0;
        // A fraction and a signed zone must come together and use up the rest of the text, so
        // trailing characters make the whole time invalid.
        if (std::sscanf(rest.c_str(), ".%6ld%c%2d%2d%n", &fraction, &sign, &zoneHours, &zoneMinutes, &more) !=
                4 ||
            static_cast<std::size_t>(more) != rest.size() || (sign != '+' && sign != '-')) {
            return std::nullopt;
        }
        zoned = true;
    }
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // Lets mktime decide whether daylight saving applied on that local date.
    parts.tm_isdst = -1;
    std::time_t seconds;
    if (zoned) {
        // The fields are read as UTC and the zone offset is then taken away: 21:55:01 at +0200 is
        // 21:55:01 minus 7200 seconds, or 19:55:01 UTC. The host's own zone plays no part.
        seconds = timegm(&parts) - (sign == '+' ? 1 : -1) * (zoneHours * 3600 + zoneMinutes * 60);
    } else {
        seconds = std::mktime(&parts);
    }
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::microseconds(fraction);
}

std::string TestbedLog::line(const TestbedLogLine& entry, std::chrono::system_clock::time_point at) {
    JSONObject object;
    object["timestamp"] = JSONValue(timestamp(at));
    object["messageType"] = JSONValue(entry.level);
    object["eventMessage"] = JSONValue(entry.message);
    object["processImagePath"] = JSONValue(entry.process);
    object["processID"] = JSONValue(entry.pid);
    object["subsystem"] = JSONValue(entry.subsystem);
    object["category"] = JSONValue(entry.category);
    return JSONValue(std::move(object)).encoded();
}

void TestbedLog::append(const std::filesystem::path& file, const TestbedLogLine& entry) {
    // The stand-in device keeps the host's time: the live clock's.
    append(file, std::vector<Stamped>{{entry, Clock::live().wallNow()}});
}

void TestbedLog::append(const std::filesystem::path& file, const std::vector<Stamped>& entries) {
    std::string text;
    for (const auto& stamped : entries) {
        text += line(stamped.entry, stamped.at) + "\n";
    }
    // O_APPEND moves to the end of the file as part of each write, so lines from several processes
    // do not overwrite one another.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Logging is best effort: a file that cannot be opened loses the entries without telling the
    // caller.
    if (fd < 0) {
        return;
    }
    // A write may take only part of the text, so the loop continues from the first byte not yet
    // written. An empty batch writes nothing, though the file has been created by then.
    for (std::size_t done = 0; done < text.size();) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    ::close(fd);
}

} // namespace obrisk::testbed
