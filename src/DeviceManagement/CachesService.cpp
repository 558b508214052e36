#include "DeviceManagement/CachesService.h"

#include "DeviceManagement/CacheFileSystem.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/FleetParsing.h"
#include "Runtime/Cancellation.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Paths.h"

#include <algorithm>
#include <set>

#include <sys/stat.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

// A Gradle cache folder named by a version: numbers joined by dots, at least two ("8.7", "7.6.4").
bool isDottedVersion(std::string_view name) {
    std::size_t pieces = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t dot = std::min(name.find('.', from), name.size());
        const std::string_view piece = name.substr(from, dot - from);
        if (piece.empty() ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        ++pieces;
        if (dot == name.size()) {
            return pieces >= 2;
        }
        from = dot + 1;
    }
}

constexpr std::string_view rebuildCost = "Downloads or rebuilds these files when needed again.";

struct WellKnown {
    std::string_view title;
    std::string_view relative;
    bool allowsLink;
};

constexpr WellKnown wellKnownFolders[] = {
    {"Xcode DerivedData", "Library/Developer/Xcode/DerivedData", true},
    {"iOS device support", "Library/Developer/Xcode/iOS DeviceSupport", true},
    {"CoreSimulator caches", "Library/Developer/CoreSimulator/Caches", false},
    {"Swift package downloads", "Library/Caches/org.swift.swiftpm", true},
    {"Gradle distributions", ".gradle/wrapper/dists", false},
};

std::optional<std::string> relativeToHome(const fs::path& path, const fs::path& home) {
    fs::path normal = path.lexically_normal();
    if (!CacheFileSystem::within(normal, home.lexically_normal()) || normal == home.lexically_normal()) {
        return std::nullopt;
    }
    return normal.lexically_relative(home.lexically_normal()).string();
}

} // namespace

CachesService::CachesService()
    : CachesService([] {
          ToolPaths::Environment environment = ToolPaths::processEnvironment();
          fs::path home = Paths::process().home();
          Setup setup{std::make_shared<SystemProcessRunner>(), home, ToolPaths(environment, home)};
          // On Linux the simulators are the testbed's: its device set holds a folder per UDID.
          fs::path testbedDevices = Paths::process().dataHome() / "Obrisk" / "Testbed" / "Devices";
          if (auto set = environment.find("OBRISK_TESTBED_DEVICES");
              set != environment.end() && set->second.starts_with('/')) {
              testbedDevices = set->second;
          }
          if (auto devices = relativeToHome(testbedDevices, home)) {
              setup.simulatorDevices = *devices;
          }
          return setup;
      }()) { }

CachesService::CachesService(Setup setup) : setup_(std::move(setup)), guard_(setup_.home, setup_.mountInfo) {
    if (!setup_.gate) {
        setup_.gate = &BuildSerialGate::shared();
    }
}

std::vector<std::string> CachesService::skipped() const {
    std::lock_guard lock(mutex_);
    return skipped_;
}

void CachesService::finish() {
    std::lock_guard lock(mutex_);
    working_ = false;
}

std::vector<UnavailableSimulator> CachesService::unavailableSimulators(std::string_view listing) {
    auto invalidList = [] { return DeviceManagementError::malformedOutput("Invalid simctl device list"); };
    JSONValue root;
    try {
        root = JSONValue::parse(listing);
    } catch (const JSONParseError&) {
        throw invalidList();
    }
    const JSONValue* devices = root["devices"];
    const JSONObject* runtimes = devices ? devices->asObject() : nullptr;
    if (!runtimes) {
        throw invalidList();
    }
    std::vector<UnavailableSimulator> visited;
    for (const auto& [runtime, list] : *runtimes) { // members are kept in ascending order
        const JSONArray* array = list.asArray();
        if (!array) {
            throw invalidList();
        }
        for (const JSONValue& device : *array) {
            const JSONValue* name = device["name"];
            const JSONValue* udid = device["udid"];
            const JSONValue* available = device["isAvailable"];
            if (!name || !name->asString() || !udid || !udid->asString() || !available ||
                !available->asBool()) {
                throw invalidList();
            }
            visited.push_back({*name->asString(), *udid->asString(), *available->asBool()});
        }
    }
    std::set<std::string> seen;
    std::vector<UnavailableSimulator> unavailable;
    for (const UnavailableSimulator& device : visited) {
        auto parsed = UUID::parse(device.udid);
        if (device.udid.size() != 36 || !parsed || !seen.insert(parsed->upperText()).second ||
            device.name.empty()) {
            throw DeviceManagementError::malformedOutput("Invalid simulator identity");
        }
        if (!device.isAvailable) {
            unavailable.push_back(device);
        }
    }
    return unavailable;
}

void CachesService::addRecord(std::vector<CacheRecord>& records, std::string relative, std::string title,
                              bool allowsLink, CacheRisk risk, std::string cost, CacheRecord::Action action,
                              const std::stop_token& stop) {
    try {
        auto location = guard_.guardedLocation(relative, allowsLink);
        if (!location) {
            return;
        }
        auto measured = CacheFileSystem::inspect(location->path, location->resolvedPath, stop);
        CacheItem item{UUID::random().upperText(),
                       std::move(title),
                       location->path,
                       location->resolvedPath,
                       measured.bytes,
                       risk,
                       std::move(cost),
                       true,
                       UUID::random()};
        records.push_back(
            {std::move(item), location->resolvedPath, measured.device, measured.inode, std::move(action)});
    } catch (...) {
        std::lock_guard lock(mutex_);
        skipped_.push_back(std::move(title));
    }
}

void CachesService::discoverGradleAndAVDs(std::vector<CacheRecord>& records, const std::stop_token& stop) {
    auto listed = [&](const fs::path& folder, std::string_view failure) {
        try {
            return guard_.children(folder);
        } catch (...) {
            std::lock_guard lock(mutex_);
            skipped_.emplace_back(failure);
            return std::vector<fs::path>{};
        }
    };
    std::vector<fs::path> versions;
    for (const fs::path& entry : listed(setup_.home / ".gradle" / "caches", "Gradle caches")) {
        if (isDottedVersion(entry.filename().string())) {
            versions.push_back(entry);
        }
    }
    std::stable_sort(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
        return FleetParsing::compareNumericAware(a.filename().string(), b.filename().string()) < 0;
    });
    if (!versions.empty()) {
        versions.pop_back(); // the newest is in use
    }
    for (const fs::path& entry : versions) {
        std::string name = entry.filename().string();
        addRecord(records, ".gradle/caches/" + name, "Gradle " + name + " cache", false,
                  CacheRisk::rebuildsSlowly, std::string(rebuildCost), CacheRecord::Contents{}, stop);
    }

    // Only the AVDs in the home's own folder are offered: ANDROID_AVD_HOME may name a folder of
    // emulators that are not this person's to erase, and its form of the path (links resolved)
    // need not be the one the home is reached by.
    for (const fs::path& entry : listed(setup_.home / ".android" / "avd", "Android emulators")) {
        if (entry.extension() != ".avd") {
            continue;
        }
        addRecord(records, ".android/avd/" + entry.filename().string(),
                  "Android emulator: " + entry.stem().string(), false, CacheRisk::losesData,
                  "Erases this emulator's apps, settings and saved data. Recreate the emulator afterward.",
                  CacheRecord::Contents{}, stop);
    }
}

boost::asio::awaitable<std::string> CachesService::simulatorListing(std::stop_token stop) {
    std::vector<std::string> arguments{"simctl", "list", "devices", "--json"};
    ProcessRequest request(setup_.tools.xcrun.string(), std::move(arguments), 60, 4 << 20);
    ProcessOutput output = co_await setup_.runner->run(std::move(request), {}, stop);
    co_return std::move(output.standardOutput);
}

boost::asio::awaitable<std::vector<CacheItem>> CachesService::scan(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (working_) {
            throw DeviceManagementError::busy();
        }
        working_ = true;
        records_.clear();
        skipped_.clear();
    }
    std::vector<CacheRecord> records;
    std::exception_ptr failure;
    try {
        for (const WellKnown& row : wellKnownFolders) {
            addRecord(records, std::string(row.relative), std::string(row.title), row.allowsLink,
                      CacheRisk::rebuildsSlowly, std::string(rebuildCost), CacheRecord::Contents{}, stop);
        }
        discoverGradleAndAVDs(records, stop);
        std::string listing = co_await simulatorListing(stop);
        for (const UnavailableSimulator& simulator : unavailableSimulators(listing)) {
            addRecord(records, setup_.simulatorDevices + "/" + simulator.udid,
                      "Unavailable simulator: " + simulator.name, false, CacheRisk::losesData,
                      "Deletes this simulator and all its apps and data.",
                      CacheRecord::Simulator{simulator.udid}, stop);
        }
        struct stat status { };
        if (::stat(setup_.tools.adb.c_str(), &status) == 0) {
            CacheItem item{
                UUID::random().upperText(),
                "Restart adb server",
                setup_.tools.adb,
                setup_.tools.adb,
                0,
                CacheRisk::rebuildsSlowly,
                "Ends every Android session on this computer, including other tools', until they reconnect.",
                false,
                UUID::random()};
            records.push_back({std::move(item), setup_.tools.adb, 0, 0, CacheRecord::RestartADB{}});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    std::vector<CacheItem> items;
    {
        std::lock_guard lock(mutex_);
        working_ = false;
        if (failure) {
            std::rethrow_exception(failure);
        }
        for (CacheRecord& record : records) {
            items.push_back(record.item);
            records_.emplace(record.item.id, std::move(record));
        }
    }
    co_return items;
}

boost::asio::awaitable<void> CachesService::clear(CacheItem item, ClearConfirmation confirmation,
                                                  std::stop_token stop) {
    std::optional<CacheRecord> record;
    {
        std::lock_guard lock(mutex_);
        if (working_) {
            throw DeviceManagementError::busy();
        }
        if (auto found = records_.find(item.id); found != records_.end()) {
            record = std::move(found->second);
            records_.erase(found);
        }
        if (!record || record->item != item || confirmation.id != item.id ||
            confirmation.bytes != item.bytes) {
            throw DeviceManagementError::confirmationMismatch();
        }
        working_ = true;
    }
    std::exception_ptr failure;
    try {
        BuildSerialGate::Hold hold = co_await setup_.gate->hold(stop);
        co_await clearRecord(std::move(*record), stop);
    } catch (...) {
        failure = std::current_exception();
    }
    finish();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

boost::asio::awaitable<void> CachesService::clearRecord(CacheRecord record, std::stop_token stop) {
    if (std::holds_alternative<CacheRecord::Contents>(record.action)) {
        CacheFileSystem::validate(record, stop);
        if (record.item.path.extension() == ".avd" && CacheFileSystem::hasLockFile(record.root)) {
            throw DeviceManagementError::inUse(record.item.title);
        }
        CacheFileSystem::clearContents(record);
    } else if (auto* simulator = std::get_if<CacheRecord::Simulator>(&record.action)) {
        auto unavailable = unavailableSimulators(co_await simulatorListing(stop));
        bool listed =
            std::any_of(unavailable.begin(), unavailable.end(),
                        [&](const UnavailableSimulator& device) { return device.udid == simulator->udid; });
        if (!listed) {
            throw DeviceManagementError::cacheChanged();
        }
        CacheFileSystem::validate(record, stop);
        std::vector<std::string> arguments{"simctl", "delete", simulator->udid};
        co_await setup_.runner->run(
            ProcessRequest(setup_.tools.xcrun.string(), std::move(arguments), 60, 4 << 20), {}, stop);
    } else {
        std::vector<std::string> kill{"kill-server"};
        co_await setup_.runner->run(ProcessRequest(setup_.tools.adb.string(), std::move(kill), 60, 4 << 20),
                                    {}, stop);
        std::vector<std::string> start{"start-server"};
        co_await setup_.runner->run(ProcessRequest(setup_.tools.adb.string(), std::move(start), 60, 4 << 20),
                                    {}, stop);
    }
}

} // namespace obrisk
