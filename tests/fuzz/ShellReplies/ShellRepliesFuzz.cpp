// The short tool outputs a device answers: the first byte picks the debug bridge's reverse listing,
// a line of its device list, "dumpsys battery", "df -k /data", "wm density" or the simulator's
// input-route flag, the rest is its text. Nothing is refused with an error; what is read comes
// from the text and keeps the readers' ranges.
#include "App/Model/DeviceInventoryRead.h"
#include "App/Status/DeviceVitals.h"
#include "App/Studio/Overlay/ScreenMetrics.h"
#include "Devices/Android/Network/ADBReverse.h"
#include "Devices/Simulator/Input/SimInputRoute.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace {

using namespace obrisk;
using fuzz::check;

void reverseListing(std::string_view text) {
    const auto port = ADBReverse::parseBridgeTarget(text);
    if (!port) {
        return;
    }
    check(text.find("tcp:8989") != std::string_view::npos, "a reverse of the device's own port");
    // The first line that names the device's port decides: lines after it change nothing.
    const std::string longer = std::string(text) + "\nhost-9 tcp:8989 tcp:1\n";
    check(ADBReverse::parseBridgeTarget(longer) == port, "the first deciding line wins");
}

void deviceLine(std::string_view line) {
    const auto entry = AdbDeviceLine::parse(line);
    if (!entry) {
        return;
    }
    check(!line.starts_with("*"), "the bridge's own notices are no devices");
    for (const std::string* word : {&entry->serial, &entry->state}) {
        check(!word->empty() && word->find(' ') == std::string::npos &&
                  line.find(*word) != std::string_view::npos,
              "serial and state are words of the line");
    }
    if (entry->model) {
        std::string piece = "model:" + *entry->model;
        std::replace(piece.begin(), piece.end(), ' ', '_');
        check(line.find(piece) != std::string_view::npos, "the model is its piece of the line");
    }
    // Pieces the bridge adds behind the ones read change nothing.
    const auto longer = AdbDeviceLine::parse(std::string(line) + " transport_id:7");
    check(longer == entry, "later pieces change nothing");
}

void battery(std::string_view text) {
    const auto value = DeviceVitals::parseBattery(text);
    if (!value) {
        return;
    }
    check(value->percent >= 0 && value->percent <= 100, "a percentage");
    static const std::set<std::string> healths{"Good", "Overheating", "Needs service", "Over voltage",
                                               "Cold"};
    check(!value->health || healths.contains(*value->health), "a health the panel names");
}

void storage(std::string_view text) {
    const auto value = DeviceVitals::parseStorage(text);
    if (!value) {
        return;
    }
    check(value->total > 0 && value->free >= 0 && value->free <= value->total, "free space within the total");
    check(value->total % 1024 == 0 && value->free % 1024 == 0, "counted in whole kibibytes");
    check(text.find("/data") != std::string_view::npos, "the data partition's row");
}

void density(std::string_view text) {
    if (const auto value = studio::ScreenMetrics::parseAndroidDensity(text)) {
        check(std::isfinite(*value) && *value > 0, "a positive density");
    }
}

void inputRoute(std::string_view text) {
    if (SimInputRoute::parse(text)) {
        check(text.find(std::string(SimInputRoute::flagName) + " 1") != std::string_view::npos,
              "taken over only when the flag reads 1");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrisk::fuzz::pick(data, size, {reverseListing, deviceLine, battery, storage, density, inputRoute});
    return 0;
}
