/*
 * Builds the device lists from what simctl, adb and the emulator program print, with one read for
 * Apple devices and one for Android. Parsers and row makers turn text into rows; the reads run the
 * tools, and most tool failures become an issue text in the result instead of an exception.
 * Readers check for a stop after their waits, so a cancelled read isn't reported as a failure. The
 * Android read lists running emulators first and hands their names on, so that stopped AVDs can be
 * added without repeating them. Remembered AVD names are the state shared between reads, kept
 * under a mutex.
 */
#include "App/Model/DeviceInventoryRead.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/MainTask.h"
#include "Runtime/Text.h"

#include "DeviceManagement/BackendFailure.h"
#include "Devices/Common/Tools.h"
#include "EmulatorGRPC/EmulatorEndpoint.h"

#include <boost/asio/this_coro.hpp>

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

namespace obrisk {

namespace inventoryReadDetail {

using namespace std::chrono_literals;

// The results are views into `text`, which must outlive them. Blank lines are dropped: "a\n\nb\n"
// gives "a" and "b". A carriage return stays on its line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t feed = text.find('\n', from);
        std::string_view line =
            text.substr(from, feed == std::string_view::npos ? std::string_view::npos : feed - from);
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (feed == std::string_view::npos) {
            break;
        }
        from = feed + 1;
    }
    return lines;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Rows without a family share rank 3 with the families not named here, so they sort after iPads
// and before watches.
int familyRank(const DeviceTarget& row) {
    if (!row.appleFamily) {
        return 3;
    }
    switch (*row.appleFamily) {
    case AppleDeviceFamily::iPhone:
        return 0;
    case AppleDeviceFamily::iPhoneDuo:
        return 1;
    case AppleDeviceFamily::iPad:
        return 2;
    case AppleDeviceFamily::watch:
        return 4;
    default:
        return 3;
    }
}

// Names compare the way people read them: case and accents second, numbers by value.
int compareNames(const std::string& a, const std::string& b) {
    // One collator serves every call, and the mutex makes callers take turns with it.
    static std::mutex mutex;
    static std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            return std::unique_ptr<icu::Collator>();
        }
        // With numeric collation "iPhone 9" sorts before "iPhone 15"; compared character by
        // character, the 1 would come before the 9.
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    // If ICU gives no collator, names still get a fixed order, by their bytes.
    if (!collator) {
        return a.compare(b);
    }
    std::lock_guard lock(mutex);
    UErrorCode status = U_ZERO_ERROR;
    return collator->compareUTF8(a, b, status);
}

// Accepts 1 to 100 bytes of ASCII letters, digits, underscores, dots and hyphens. A dot or hyphen
// can't come first, so "Pixel_8.a" passes and "-Pixel" doesn't; a space or an accented letter
// fails.
bool isValidAVDName(std::string_view name) {
    if (name.empty() || name.size() > 100) {
        return false;
    }
    auto allowed = [](char c, bool first) {
        bool alphanumeric =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        return alphanumeric || (!first && (c == '.' || c == '-'));
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!allowed(name[i], i == 0)) {
            return false;
        }
    }
    return true;
}

} // namespace inventoryReadDetail

// --- Rows -------------------------------------------------------------------------------------

std::optional<AdbDeviceLine> AdbDeviceLine::parse(std::string_view line) {
    // adb prints notices about its daemon between the devices, such as "* daemon started
    // successfully"; they start with an asterisk.
    if (!line.empty() && line.front() == '*') {
        return std::nullopt;
    }
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (from <= line.size()) {
        std::size_t space = line.find(' ', from);
        std::string_view piece =
            line.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from);
        // adb pads its columns with several spaces, and each extra one gives an empty piece that
        // must not count as a column.
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (space == std::string_view::npos) {
            break;
        }
        from = space + 1;
    }
    // A device line has at least a serial and a state.
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    AdbDeviceLine entry{std::string(pieces[0]), std::string(pieces[1]), std::nullopt};
    for (auto piece : pieces) {
        if (inventoryReadDetail::startsWith(piece, "model:")) {
            // Six characters are the length of "model:". adb writes the model's spaces as
            // underscores, so "model:Pixel_8" becomes "Pixel 8".
            std::string model(piece.substr(6));
            std::replace(model.begin(), model.end(), '_', ' ');
            entry.model = std::move(model);
            break;
        }
    }
    return entry;
}

// Booted is ready and Shutdown is stopped. Any state in between, such as "Shutting Down", blocks
// the row and is quoted in its message.
DeviceTarget SimulatorInventoryParser::row(const AppleSimulatorDevice& simulator) {
    DeviceAvailability availability =
        simulator.state == "Booted" ? DeviceAvailability::ready()
        : simulator.state == "Shutdown"
            ? DeviceAvailability::stopped()
            : DeviceAvailability::blocked("The simulator reports " + simulator.state + ".");
    DeviceTarget target = DeviceTarget::make("sim:" + simulator.udid, DeviceKind::simulator, simulator.udid,
                                             simulator.name, simulator.runtimeName, std::move(availability));
    target.isIPad = simulator.family == AppleDeviceFamily::iPad;
    target.appleFamily = simulator.family;
    target.simulatorDeviceType = simulator.deviceTypeIdentifier;
    return target;
}

std::vector<DeviceTarget> SimulatorInventoryParser::rows(std::string_view json) {
    std::vector<DeviceTarget> rows;
    for (const auto& simulator : AppleSimulatorInventory::decode(json)) {
        rows.push_back(row(simulator));
    }
    // The sort is stable, so simulators that tie on readiness, family and name, such as one model
    // under two runtimes, keep the order of the listing.
    std::stable_sort(rows.begin(), rows.end(), simulatorOrder);
    return rows;
}

// Ready simulators come first, then the family rank decides, then the name. It has to stay a
// strict ordering, as the sort requires: equal rows give false both ways.
bool SimulatorInventoryParser::simulatorOrder(const DeviceTarget& a, const DeviceTarget& b) {
    using namespace inventoryReadDetail;
    bool aReady = a.availability.isReady();
    bool bReady = b.availability.isReady();
    if (aReady != bReady) {
        return aReady;
    }
    int aRank = familyRank(a);
    int bRank = familyRank(b);
    if (aRank != bRank) {
        return aRank < bRank;
    }
    return compareNames(a.name, b.name) < 0;
}

// A running and a stopped emulator get the same id, "avd:" and the name, so the row keeps its
// identity when the emulator starts. The device ID does change: it is the adb serial here and the
// AVD name when stopped.
DeviceTarget runningEmulatorRow(const std::string& serial, const std::string& avdName, bool ready) {
    return DeviceTarget::make("avd:" + avdName, DeviceKind::emulator, serial, avdName, "Running",
                              ready ? DeviceAvailability::ready()
                                    : DeviceAvailability::blocked("The emulator is still starting."));
}

DeviceTarget stoppedEmulatorRow(const std::string& avdName) {
    return DeviceTarget::make("avd:" + avdName, DeviceKind::emulator, avdName, avdName, "Stopped",
                              DeviceAvailability::stopped());
}

// One phone can be reached over USB, Wi-Fi or both, and gets a single row. One working link is
// enough: with USB "unauthorized" and Wi-Fi "device" the row is ready and its link reads "Wi-Fi".
DeviceTarget androidPhoneRow(const PhoneTransports& phone) {
    auto isUp = [](const std::optional<AdbEntry>& entry) { return entry && entry->state == "device"; };
    DeviceAvailability availability = DeviceAvailability::ready();
    if (!isUp(phone.usb) && !isUp(phone.wifi)) {
        // When neither link is up, the USB state is the one reported, then the Wi-Fi state, and
        // "offline" if there is no entry at all.
        std::string state = phone.usb ? phone.usb->state : phone.wifi ? phone.wifi->state : "offline";
        availability = DeviceAvailability::blocked(
            state == "unauthorized" ? "Allow USB debugging\nTap Allow on the phone's prompt, then Try Again."
                                    : "The phone reports " + state + ".");
    }
    // The model name comes from USB first, then Wi-Fi. The serial stands in when neither entry has
    // one.
    std::string name = phone.usb && phone.usb->model     ? *phone.usb->model
                       : phone.wifi && phone.wifi->model ? *phone.wifi->model
                                                         : phone.serial;
    DeviceTarget target =
        DeviceTarget::make("android:" + phone.serial, DeviceKind::androidPhone, phone.serial, std::move(name),
                           phone.serial, std::move(availability));
    // USB is named when both links are up. A blocked phone gets no link name.
    if (isUp(phone.usb)) {
        target.linkName = "USB";
    } else if (isUp(phone.wifi)) {
        target.linkName = "Wi-Fi";
    }
    return target;
}

// Stricter than the full listing: an emulator that isn't ready or has no valid name throws here,
// where the listing would show it as starting or use its serial.
DeviceTarget VirtualEmulatorProbe::row(std::string_view serial, std::string_view state,
                                       std::string_view avdName) {
    using namespace inventoryReadDetail;
    // Only line ends are trimmed, so "device\r\n" passes while "offline" or an empty answer is
    // refused.
    if (text::trim(state, "\r\n") != "device") {
        throw BackendFailure::unavailable("A registered emulator did not report a ready ADB state.");
    }
    std::string_view name = text::trim(avdName, "\r\n");
    if (!isValidAVDName(name)) {
        throw BackendFailure::unavailable("A registered emulator did not report a valid AVD name.");
    }
    return runningEmulatorRow(std::string(serial), std::string(name), true);
}

// --- Neighbours' defaults ---------------------------------------------------------------------

AdbCommands liveAdbCommands(const Tools& tools) {
    // The commands keep a reference to `tools`, so `tools` must outlive them.
    return AdbCommands::over([&tools](std::vector<std::string> arguments,
                                      Clock::Duration timeout) -> boost::asio::awaitable<std::string> {
        co_return co_await tools.run(tools.adb(), std::move(arguments), timeout);
    });
}

// The base class answers as if there were no iPhones: empty lists, and no phone confirmed idle. An
// implementation overrides what it can really read.
boost::asio::awaitable<std::vector<IPhoneRoute>> IPhoneInventory::routes(Names) {
    co_return std::vector<IPhoneRoute>{};
}

boost::asio::awaitable<std::vector<ApplePhysicalDevice>> IPhoneInventory::phones() {
    co_return std::vector<ApplePhysicalDevice>{};
}

boost::asio::awaitable<bool> IPhoneInventory::confirmsIdle(std::string, std::string) {
    co_return false;
}

AppleRead IPhoneInventory::appleRead(const std::optional<std::vector<ApplePhysicalDevice>>& phones,
                                     const std::optional<std::vector<IPhoneRoute>>& routes,
                                     const std::vector<DeviceTarget>&, const Names&) {
    AppleRead read;
    // The iPhone kind is marked as read only when both lists came in. An empty list counts as an
    // answer, but a failed one is a missing value and leaves the kind out.
    if (phones && routes) {
        read.kinds.insert(DeviceKind::iPhone);
    }
    return read;
}

// --- Reads ------------------------------------------------------------------------------------

DeviceInventoryRead::DeviceInventoryRead(const Tools& tools, PhoneLinks& phoneLinks, IPhoneInventory& iPhones,
                                         std::optional<std::filesystem::path> emulatorDiscovery)
    : tools_(tools), phoneLinks_(phoneLinks), iPhones_(iPhones),
      emulatorDiscovery_(emulatorDiscovery ? std::move(*emulatorDiscovery)
                                           : EmulatorEndpoint::discoveryDirectory()) { }

// Failure is part of the result: this catches whatever the tool or the parser throws and returns
// an issue text with no rows and no kinds.
boost::asio::awaitable<AppleRead> DeviceInventoryRead::readSimulators(std::stop_token stop) const {
    std::vector<std::string> arguments{"simctl", "list", "devices", "available", "--json"};
    AppleRead read;
    std::exception_ptr failure;
    try {
        std::string listing =
            co_await tools_.run(tools_.xcrun(), std::move(arguments), std::chrono::seconds(30), {}, stop);
        read.rows = SimulatorInventoryParser::rows(listing);
        // Set after the rows have been parsed, so a listing that can't be decoded doesn't mark
        // simulators as read.
        read.kinds = {DeviceKind::simulator};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        read.rows.clear();
        read.issue = "Simulator inventory failed: " + errorText(failure);
    }
    co_return read;
}

// Reads the routes, then the phones, then the simulators, one after another. A failure in one
// doesn't stop the next, so simulators still show when the phone inventory fails. With
// `virtualOnly` the phones aren't asked at all.
boost::asio::awaitable<AppleRead> DeviceInventoryRead::readApple(std::vector<DeviceTarget> previous,
                                                                 bool virtualOnly,
                                                                 std::stop_token stop) const {
    if (virtualOnly) {
        co_return co_await readSimulators(stop);
    }
    IPhoneInventory::Names names = iPhones_.reachablePhones();
    std::optional<std::vector<IPhoneRoute>> routes;
    bool routesFailed = false;
    try {
        routes = co_await iPhones_.routes(names);
    } catch (...) {
        routesFailed = true;
    }
    // A stop can make the call above fail. An empty result, without kinds or issue, keeps that
    // from showing as an error.
    if (stop.stop_requested()) {
        co_return AppleRead{};
    }
    std::optional<std::vector<ApplePhysicalDevice>> phones;
    std::optional<std::string> phoneIssue;
    std::exception_ptr phoneFailure;
    try {
        phones = co_await iPhones_.phones();
    } catch (...) {
        phoneFailure = std::current_exception();
    }
    if (stop.stop_requested()) {
        co_return AppleRead{};
    }
    if (phoneFailure) {
        phoneIssue = "CoreDevice inventory failed: " + errorText(phoneFailure);
    }
    AppleRead read = iPhones_.appleRead(phones, routes, previous, names);
    // The result holds one issue text. A phone inventory failure goes before a route failure, and
    // a simulator issue found below replaces either.
    read.issue = phoneIssue ? phoneIssue
                 : routesFailed
                     ? std::optional<std::string>("iPhone route inventory failed. Keeping previous "
                                                  "devices.")
                     : std::nullopt;
    AppleRead simulators = co_await readSimulators(stop);
    read.rows.insert(read.rows.end(), simulators.rows.begin(), simulators.rows.end());
    read.kinds.insert(simulators.kinds.begin(), simulators.kinds.end());
    if (simulators.issue) {
        read.issue = simulators.issue;
    }
    co_return read;
}

// Asks the emulator itself, and falls back to the name remembered for this serial, then to the
// serial. A slow or failed answer therefore doesn't rename a known emulator.
boost::asio::awaitable<std::string> DeviceInventoryRead::avdName(const std::string& serial,
                                                                 std::stop_token stop) const {
    std::vector<std::string> arguments{"-s", serial, "shell", "getprop", "ro.boot.qemu.avd_name"};
    std::string name;
    try {
        std::string output =
            co_await tools_.run(tools_.adb(), std::move(arguments), std::chrono::seconds(3), {}, stop);
        name = std::string(text::trim(output, " \t\r\n"));
    } catch (...) { }
    // The lock is taken after the wait and not before it: several lookups run at once, and a mutex
    // must not stay locked across a suspension.
    std::lock_guard lock(namesMutex_);
    if (!name.empty()) {
        avdNames_[serial] = name;
        co_return name;
    }
    if (auto known = avdNames_.find(serial); known != avdNames_.end()) {
        co_return known->second;
    }
    // Without a name the serial stands in, so two such emulators never share one row.
    co_return serial;
}

// Takes the serial by value, since the coroutine outlives the call that starts it. `name` must
// stay valid until the lookup has finished.
boost::asio::awaitable<void> DeviceInventoryRead::avdNameInto(std::string serial, std::string* name,
                                                              std::stop_token stop) const {
    *name = co_await avdName(serial, stop);
}

// There are two ways to find running emulators. The normal one takes adb's device list and
// includes phones; `virtualOnly` asks just the emulators registered in the discovery folder and
// never requests the full list. Both end by adding the stopped AVDs.
boost::asio::awaitable<AndroidRead> DeviceInventoryRead::readAndroid(bool virtualOnly,
                                                                     std::stop_token stop) const {
    using namespace inventoryReadDetail;
    AndroidRead read;
    std::vector<std::string> running;
    if (!virtualOnly) {
        std::vector<std::string> arguments{"devices", "-l"};
        std::string listing;
        std::exception_ptr failure;
        try {
            listing =
                co_await tools_.run(tools_.adb(), std::move(arguments), std::chrono::seconds(10), {}, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        if (stop.stop_requested()) {
            co_return AndroidRead{};
        }
        if (failure) {
            read.issue = "Android inventory failed: " + errorText(failure);
            co_return read;
        }
        auto lines = splitLines(listing);
        std::vector<std::string> listed;
        // Counting starts at 1 because the first line is adb's heading, "List of devices
        // attached".
        for (std::size_t i = 1; i < lines.size(); ++i) {
            auto entry = AdbDeviceLine::parse(lines[i]);
            if (entry && startsWith(entry->serial, "emulator-")) {
                listed.push_back(entry->serial);
            }
        }
        {
            // A serial adb no longer lists is free for the next emulator on that console port.
            std::lock_guard lock(namesMutex_);
            std::erase_if(avdNames_, [&](const auto& known) {
                return std::find(listed.begin(), listed.end(), known.first) == listed.end();
            });
        }
        std::vector<AdbDeviceLine> emulators;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            auto entry = AdbDeviceLine::parse(lines[i]);
            if (entry && startsWith(entry->serial, "emulator-")) {
                emulators.push_back(std::move(*entry));
            }
        }
        // Each running emulator is asked for its AVD name at once rather than one after another:
        // with several running, the answers' waits were most of the read.
        std::vector<std::string> names(emulators.size());
        // Each lookup writes into its own element of `names`, which was sized beforehand and must
        // not grow while they run.
        std::vector<MainTask> lookups;
        const Executor executor = co_await boost::asio::this_coro::executor;
        for (std::size_t i = 0; i < emulators.size(); ++i) {
            lookups.push_back(MainTask::start(
                executor,
                [this, serial = emulators[i].serial, name = &names[i], stop](std::stop_token) {
                    return avdNameInto(serial, name, stop);
                },
                "AVD name"));
        }
        // All lookups are awaited before the stop is checked. Returning earlier would destroy
        // `names` while a lookup could still write to it.
        for (const MainTask& lookup : lookups) {
            co_await lookup.finished();
        }
        if (stop.stop_requested()) {
            co_return AndroidRead{};
        }
        // Rows follow adb's order, whichever lookup ended first. An emulator in any state but
        // "device", such as "offline", shows as still starting.
        for (std::size_t i = 0; i < emulators.size(); ++i) {
            running.push_back(names[i]);
            read.rows.push_back(
                runningEmulatorRow(emulators[i].serial, names[i], emulators[i].state == "device"));
        }
        std::vector<PhoneTransports> phones;
        bool phonesRead = true;
        try {
            phones = co_await phoneLinks_.phones();
        } catch (...) {
            phonesRead = false;
        }
        if (stop.stop_requested()) {
            co_return AndroidRead{};
        }
        if (phonesRead) {
            for (const auto& phone : phones) {
                // Emulators already have their rows from the listing above.
                if (!startsWith(phone.serial, "emulator-")) {
                    read.rows.push_back(androidPhoneRow(phone));
                }
            }
        }
        // Set only once adb's listing has come in: a failed listing returns before this, and the
        // `virtualOnly` way leaves it alone.
        read.listedDevices = true;
    } else {
        std::exception_ptr failure;
        try {
            // These emulators are asked one after another, and a single failure ends the loop and
            // discards the whole list.
            for (const std::string& serial : EmulatorEndpoint::discoveredSerials(emulatorDiscovery_)) {
                std::vector<std::string> stateArguments{"-s", serial, "get-state"};
                std::string state = co_await tools_.run(tools_.adb(), std::move(stateArguments),
                                                        std::chrono::seconds(3), {}, stop);
                std::vector<std::string> nameArguments{"-s", serial, "shell", "getprop",
                                                       "ro.boot.qemu.avd_name"};
                std::string name = co_await tools_.run(tools_.adb(), std::move(nameArguments),
                                                       std::chrono::seconds(3), {}, stop);
                DeviceTarget row = VirtualEmulatorProbe::row(serial, state, name);
                // The name makes the row's id, so two emulators with one AVD name would share a
                // row. The read fails instead of picking one.
                if (std::find(running.begin(), running.end(), row.name) != running.end()) {
                    throw BackendFailure::unavailable(
                        "Registered emulators report an ambiguous AVD identity.");
                }
                running.push_back(row.name);
                read.rows.push_back(std::move(row));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (stop.stop_requested()) {
            co_return AndroidRead{};
        }
        if (failure) {
            // Emulators read before the failure are dropped too, so the result never shows part of
            // the list as if it were complete.
            read.rows.clear();
            read.issue = "Emulator inventory failed: " + errorText(failure);
            co_return read;
        }
    }
    co_await readStoppedAVDs(read, running, stop);
    co_return read;
}

// Adds to the caller's result. `read` and `running` are references, so the caller must await this
// at once and keep both until it ends.
boost::asio::awaitable<void> DeviceInventoryRead::readStoppedAVDs(AndroidRead& read,
                                                                  const std::vector<std::string>& running,
                                                                  std::stop_token stop) const {
    using namespace inventoryReadDetail;
    if (!Tools::installed(tools_.emulator())) {
        // No emulator program: a part of the SDK this person never installed, so simply no emulators
        // to list, not a failure to show on every screen.
        co_return;
    }
    std::vector<std::string> arguments{"-list-avds"};
    std::string listing;
    std::exception_ptr failure;
    try {
        listing =
            co_await tools_.run(tools_.emulator(), std::move(arguments), std::chrono::seconds(30), {}, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stop.stop_requested()) {
        co_return;
    }
    if (failure) {
        // The rows already in `read` stay: running emulators and phones still show when only the
        // list of AVDs fails. The path tells which emulator program was tried.
        read.issue = "Emulator inventory failed at " + tools_.emulator().string() + ": " + errorText(failure);
        co_return;
    }
    for (std::string_view line : splitLines(listing)) {
        std::string_view name = text::trim(line, text::blanks);
        // An AVD name has no spaces, so a line with one is a message from the program. Running
        // AVDs are skipped because they have a row already: with "Pixel_8" running, a listing of
        // "Pixel_8" and "Tablet" adds only "Tablet".
        if (name.empty() || name.find(' ') != std::string_view::npos ||
            std::find(running.begin(), running.end(), name) != running.end()) {
            continue;
        }
        read.rows.push_back(stoppedEmulatorRow(std::string(name)));
    }
}

} // namespace obrisk
