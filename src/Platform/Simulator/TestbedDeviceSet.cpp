/*
 * Keeps testbed devices as folders on disk and reads them back as TestbedDevice values. create()
 * builds a device and hands it to save(), which writes device.plist, while devices() and device()
 * both go through read(), which accepts a folder only when its record is complete and matches the
 * folder's name. The recorded state is checked against the daemon's lock on every read, so a state
 * left behind by a dead daemon is not reported. Nothing is cached: the object holds only the root
 * folder.
 */
#include "Platform/Simulator/TestbedDeviceSet.h"

#include "Platform/PropertyList.h"
#include "Platform/Simulator/SimValue.h"
#include "Runtime/OwnedDescriptor.h"
#include "Runtime/Paths.h"

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

// The part after the last dot, with its last two dashes turned into a space and a dot:
// "iOS-18-2" -> "iOS 18.2", "iPhone-14" -> "iPhone 14".
std::string testbedTail(const std::string& identifier) {
    // Only the cut happens here and the dashes stay:
    // "com.apple.CoreSimulator.SimDeviceType.iPhone-14" gives "iPhone-14". Callers replace dashes
    // in their own way. Text without a dot comes back whole.
    auto dot = identifier.rfind('.');
    return dot == std::string::npos ? identifier : identifier.substr(dot + 1);
}

} // namespace

const std::vector<std::pair<std::string, std::string>>& TestbedDeviceSet::deviceTypes() {
    static const std::vector<std::pair<std::string, std::string>> types{
        {"com.apple.CoreSimulator.SimDeviceType.iPhone-14", "iPhone 14"},
        {"com.apple.CoreSimulator.SimDeviceType.iPhone-13", "iPhone 13"},
    };
    return types;
}

const std::vector<std::pair<std::string, std::string>>& TestbedDeviceSet::runtimes() {
    static const std::vector<std::pair<std::string, std::string>> list{
        {"com.apple.CoreSimulator.SimRuntime.iOS-18-2", "iOS 18.2"},
        {"com.apple.CoreSimulator.SimRuntime.iOS-27-0", "iOS 27.0"},
        {"com.apple.CoreSimulator.SimRuntime.iOS-27-2", "iOS 27.2"},
    };
    return list;
}

std::string TestbedDevice::runtimeVersion() const {
    std::string tail = testbedTail(runtime);
    // Cuts at the first dash only, so "iOS-18-2" leaves "18-2", which then becomes "18.2". A tail
    // with no dash is returned unchanged.
    auto first = tail.find('-');
    if (first == std::string::npos) {
        return tail;
    }
    std::string version = tail.substr(first + 1);
    std::replace(version.begin(), version.end(), '-', '.');
    return version;
}

std::string TestbedDevice::runtimeName() const {
    // The table's name wins; the name is built from the identifier only for a runtime the table
    // doesn't list, such as one in an older record.
    for (const auto& [identifier, name] : TestbedDeviceSet::runtimes()) {
        if (identifier == runtime) {
            return name;
        }
    }
    std::string tail = testbedTail(runtime);
    return tail.substr(0, tail.find('-')) + " " + runtimeVersion();
}

std::string TestbedDevice::deviceTypeName() const {
    for (const auto& [identifier, name] : TestbedDeviceSet::deviceTypes()) {
        if (identifier == deviceType) {
            return name;
        }
    }
    std::string tail = testbedTail(deviceType);
    // Every dash becomes a space here, unlike in runtimeVersion(), where they become dots.
    std::replace(tail.begin(), tail.end(), '-', ' ');
    return tail;
}

TestbedDeviceSet::TestbedDeviceSet(fs::path folder) : folder_(std::move(folder)) { }

fs::path
TestbedDeviceSet::defaultFolder(const std::function<std::optional<std::string>(std::string_view)>& variable) {
    // Only an absolute path is taken from the variable. An empty or relative value falls through
    // to the data home, so the set never depends on the working directory.
    if (auto set = variable("OBRISK_TESTBED_DEVICES"); set && !set->empty() && set->front() == '/') {
        return fs::path(*set);
    }
    Paths paths([&](std::string_view name) { return variable(name); });
    return paths.dataHome() / "Obrisk" / "Testbed" / "Devices";
}

fs::path TestbedDeviceSet::defaultFolder() {
    return defaultFolder([](std::string_view name) -> std::optional<std::string> {
        std::string key(name);
        if (const char* value = std::getenv(key.c_str())) {
            return std::string(value);
        }
        return std::nullopt;
    });
}

std::optional<TestbedDevice> TestbedDeviceSet::read(const fs::path& folder) const {
    auto bytes = readWholeFile(folder / "device.plist");
    if (!bytes) {
        return std::nullopt;
    }
    auto list = parsePropertyList(*bytes);
    if (!list || !list->isDictionary()) {
        return std::nullopt;
    }
    auto text = [&](const char* key) -> std::optional<std::string> {
        const PropertyList* value = list->find(key);
        if (!value || !value->isString()) {
            return std::nullopt;
        }
        return value->text();
    };
    auto udid = text("UDID");
    auto name = text("name");
    auto type = text("deviceType");
    auto runtime = text("runtime");
    const PropertyList* state = list->find("state");
    // The folder must bear the UDID its record states, because device() finds a record by building
    // the path from the UDID. A copied or renamed folder is therefore skipped, not listed as a
    // second device with the same UDID.
    if (!udid || !name || !type || !runtime || !SimUUID::parse(*udid) || folder.filename() != *udid) {
        return std::nullopt;
    }
    TestbedDevice device{*udid, *name, *type, *runtime, TestbedState::shutdown, folder};
    // A missing or non-integer state leaves the device shut down. Numbers outside the enum are
    // pulled to its ends: 7 reads as shuttingDown (4), -1 as creating (0).
    if (state && state->type() == PropertyList::Type::integer) {
        device.state = static_cast<TestbedState>(std::clamp<std::int64_t>(state->integerValue(), 0, 4));
    }
    // Corrects only the returned value; the record on disk keeps its old state until someone saves
    // the device.
    if (device.state != TestbedState::shutdown && !daemonRunning(device)) {
        device.state = TestbedState::shutdown;
    }
    return device;
}

std::vector<TestbedDevice> TestbedDeviceSet::devices() const {
    std::vector<TestbedDevice> found;
    std::error_code error;
    // The error_code overloads keep this from throwing: a missing set folder gives an empty list,
    // and a failure midway ends the walk with what was found.
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory(error)) {
            if (auto device = read(it->path())) {
                found.push_back(std::move(*device));
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const TestbedDevice& a, const TestbedDevice& b) {
        return a.name != b.name ? a.name < b.name : a.udid < b.udid;
    });
    return found;
}

std::optional<TestbedDevice> TestbedDeviceSet::device(std::string_view udid) const {
    // Only text that parses as a UUID becomes part of a path, and it is used in the parsed value's
    // own spelling.
    auto parsed = SimUUID::parse(udid);
    if (!parsed) {
        return std::nullopt;
    }
    return read(folder_ / parsed->text());
}

TestbedDevice TestbedDeviceSet::create(const std::string& name, const std::string& deviceType,
                                       const std::string& runtime) const {
    ensureFolder(folder_, 0700);
    TestbedDevice device{SimUUID::random().text(), name, deviceType, runtime, TestbedState::shutdown, {}};
    device.folder = folder_ / device.udid;
    ensureFolder(device.data(), 0700);
    ensureFolder(device.logFile().parent_path(), 0700);
    // The record goes last: until device.plist exists, read() rejects the folder, so a concurrent
    // listing doesn't show a half-made device.
    save(device);
    return device;
}

void TestbedDeviceSet::save(const TestbedDevice& device) const {
    PropertyList record = PropertyList::dictionary({
        {"UDID", PropertyList::string(device.udid)},
        {"name", PropertyList::string(device.name)},
        {"deviceType", PropertyList::string(device.deviceType)},
        {"runtime", PropertyList::string(device.runtime)},
        {"state", PropertyList::integer(static_cast<int>(device.state))},
    });
    writeFileAtomically(device.folder / "device.plist", writeXMLPropertyList(record), 0600);
}

void TestbedDeviceSet::remove(const TestbedDevice& device) const {
    std::error_code error;
    fs::remove_all(device.folder, error);
}

bool TestbedDeviceSet::daemonRunning(const TestbedDevice& device) {
    // Opened without O_CREAT, so asking leaves no file behind; a lock file that can't be opened
    // counts as no daemon.
    OwnedDescriptor lock(::open(device.lockFile().c_str(), O_RDONLY | O_CLOEXEC));
    if (!lock) {
        return false;
    }
    // A shared request conflicts with an exclusive holder but not with other callers asking at the
    // same time, and LOCK_NB makes it answer at once instead of waiting for the daemon to exit.
    bool held = ::flock(lock.get(), LOCK_SH | LOCK_NB) != 0;
    return held;
}

} // namespace obrisk
