#include "Devices/Android/Guest/EmulatorGuestReports.h"

#include "DeviceManagement/BackendFailure.h"
#include "Runtime/JSONCoding.h"

#include <algorithm>

namespace obrisk {

namespace {

using namespace std::chrono_literals;

// A guest reading handed to one perfprobe parser: the output under `key`, within the request limit.
boost::asio::awaitable<EmulatorGuest::Health>
guestParsedReading(const GuestTools& tools, DeviceTarget target, std::vector<std::string> command,
                   std::string_view notRunning, std::string_view key, std::string_view tooLarge,
                   std::string subcommand) {
    if (!target.availability.isReady()) {
        throw BackendFailure::unavailable(std::string(notRunning));
    }
    EmulatorGuest::Reading reading =
        co_await EmulatorGuest::read(tools, std::move(target), std::move(command), 7s);
    std::string request =
        JSONValue::object({{std::string(key), JSONValue(std::move(reading.output))}}).encoded();
    if (request.size() > guestRequestLimit) {
        throw BackendFailure::unavailable(std::string(tooLarge));
    }
    std::string report = co_await tools.perfprobe({std::move(subcommand), std::move(request)}, 5s);
    co_return EmulatorGuest::Health{reading.bootID, std::move(report)};
}

std::uint64_t guestUnsigned(const JSONObjectReader& reader, std::string_view key) {
    std::int64_t value = reader.integer(key);
    if (value < 0) {
        throw JSONObjectReader::wrongType(key, "an unsigned integer");
    }
    return static_cast<std::uint64_t>(value);
}

} // namespace

template <>
struct JSONDecoder<EmulatorGuestCPU::Thread> {
    static EmulatorGuestCPU::Thread decode(const JSONValue& value) {
        JSONObjectReader reader(value);
        return {reader.integer("tid"), reader.string("name"), reader.number("cpu_percent")};
    }
};

template <>
struct JSONDecoder<EmulatorGuestMemory::Process> {
    static EmulatorGuestMemory::Process decode(const JSONValue& value) {
        JSONObjectReader reader(value);
        return {reader.integer("pid"), reader.string("name"), guestUnsigned(reader, "pss_bytes")};
    }
};

template <>
struct JSONDecoder<EmulatorGuestMemory::Group> {
    static EmulatorGuestMemory::Group decode(const JSONValue& value) {
        return {JSONObjectReader(value).decodeArray<EmulatorGuestMemory::Process>("processes")};
    }
};

namespace EmulatorGuestCPU {

Summary Summary::decode(std::string_view report) {
    JSONValue value = JSONValue::parse(report);
    JSONObjectReader reader(value);
    return {reader.integer("capacity_percent"), reader.integer("idle_percent"),
            reader.decodeArray<Thread>("threads")};
}

std::vector<std::string> command() {
    return {"top", "-H", "-b", "-n", "2", "-d", "1", "-m", "16", "-s", "3", "-o", "PID,TID,%CPU,CMD"};
}

boost::asio::awaitable<EmulatorGuest::Health> read(const GuestTools& tools, DeviceTarget target) {
    return guestParsedReading(tools, std::move(target), command(), notRunning, "top", tooLarge,
                              "android-guest-cpu");
}

} // namespace EmulatorGuestCPU

namespace EmulatorGuestMemory {

Summary Summary::decode(std::string_view report) {
    JSONValue value = JSONValue::parse(report);
    JSONObjectReader reader(value);
    Summary summary{guestUnsigned(reader, "total_bytes"), guestUnsigned(reader, "free_bytes"), std::nullopt,
                    reader.decodeArray<Group>("groups")};
    if (reader.optional("zram_bytes")) {
        summary.zramBytes = guestUnsigned(reader, "zram_bytes");
    }
    return summary;
}

std::vector<Process> Summary::largestProcesses() const {
    std::vector<Process> all;
    for (const Group& group : groups) {
        all.insert(all.end(), group.processes.begin(), group.processes.end());
    }
    std::sort(all.begin(), all.end(), [](const Process& a, const Process& b) {
        return a.pssBytes != b.pssBytes ? a.pssBytes > b.pssBytes : a.pid < b.pid;
    });
    all.resize(std::min<std::size_t>(all.size(), 5));
    return all;
}

std::vector<std::string> command() {
    return {"dumpsys", "-t", "5", "meminfo", "--oom"};
}

boost::asio::awaitable<EmulatorGuest::Health> read(const GuestTools& tools, DeviceTarget target) {
    return guestParsedReading(tools, std::move(target), command(), notRunning, "meminfo", tooLarge,
                              "android-guest-memory");
}

} // namespace EmulatorGuestMemory

} // namespace obrisk
