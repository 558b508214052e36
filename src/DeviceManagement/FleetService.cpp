#include "DeviceManagement/FleetService.h"

#include "DeviceManagement/AVDGuestWipe.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/ManagedPlatform.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/Paths.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t outputCap = 4 << 20;

bool isExecutable(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

fs::path canonicalOrNormal(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

// Entry names of a folder, descending by character; none when it cannot be listed.
std::vector<std::string> namesDescending(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        names.push_back(entries->path().filename().string());
    }
    if (error) {
        names.clear();
    }
    std::sort(names.rbegin(), names.rend());
    return names;
}

std::optional<fs::path> executableBeside(std::string_view name) {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return self.parent_path() / name;
}

} // namespace

fs::path FleetPaths::avdHome(const ToolPaths::Environment& environment, const fs::path& home) {
    if (auto found = environment.find("ANDROID_AVD_HOME");
        found != environment.end() && found->second.starts_with('/')) {
        return canonicalOrNormal(found->second);
    }
    return canonicalOrNormal(home / ".android" / "avd");
}

std::optional<fs::path> FleetPaths::androidSDK(const ToolPaths& tools) {
    fs::path sdk = tools.adb.parent_path().parent_path();
    if (!AVDGuestWipe::exists(sdk)) {
        return std::nullopt;
    }
    return sdk;
}

std::optional<fs::path> FleetPaths::avdManager(const std::optional<fs::path>& sdk) {
    if (!sdk) {
        return std::nullopt;
    }
    std::vector<std::string> candidates{"latest"};
    for (std::string& name : namesDescending(*sdk / "cmdline-tools")) {
        candidates.push_back(std::move(name));
    }
    for (const std::string& candidate : candidates) {
        fs::path tool = *sdk / "cmdline-tools" / candidate / "bin" / "avdmanager";
        if (isExecutable(tool)) {
            return tool;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> FleetPaths::studioRuntimes(const fs::path& home) {
    return {"/opt/android-studio/jbr", home / "android-studio" / "jbr", "/snap/android-studio/current/jbr"};
}

std::optional<fs::path> FleetPaths::javaHome(const ToolPaths::Environment& environment, const fs::path& home,
                                             const std::vector<fs::path>& studio,
                                             const fs::path& systemDefault) {
    std::vector<fs::path> candidates;
    if (auto found = environment.find("JAVA_HOME"); found != environment.end()) {
        candidates.emplace_back(found->second);
    }
    candidates.insert(candidates.end(), studio.begin(), studio.end());
    fs::path mise = home / ".local" / "share" / "mise" / "installs" / "java";
    for (const std::string& name : namesDescending(mise)) {
        candidates.push_back(mise / name);
    }
    candidates.push_back(systemDefault);
    for (const fs::path& candidate : candidates) {
        if (!candidate.empty() && isExecutable(candidate / "bin" / "java")) {
            return candidate;
        }
    }
    // Last, as the SDK's own scripts do without JAVA_HOME: the `java` on PATH, followed through its
    // links (Debian's /usr/bin/java leads through the alternatives to the JDK's bin/java).
    return installationOnPath(environment, "java", isExecutable);
}

FleetService::Setup FleetService::processSetup() {
    ToolPaths::Environment environment = ToolPaths::processEnvironment();
    fs::path home = Paths::process().home();
    return Setup{std::make_shared<SystemProcessRunner>(),
                 ToolPaths(environment, home),
                 FleetPaths::avdHome(environment, home),
                 executableBeside("perfprobe"),
                 environment,
                 home,
                 FleetPaths::studioRuntimes(home)};
}

FleetService::FleetService() : FleetService(processSetup()) { }

FleetService::FleetService(Setup setup) : setup_(std::move(setup)) { }

boost::asio::awaitable<ProcessOutput> FleetService::runChild(std::string executable,
                                                             std::vector<std::string> arguments,
                                                             double timeout, std::stop_token stop) {
    ProcessRequest request(std::move(executable), std::move(arguments), timeout, outputCap);
    co_return co_await setup_.runner->run(std::move(request), {}, stop);
}

boost::asio::awaitable<std::vector<SimulatorRuntimeChoice>>
FleetService::simulatorChoices(std::stop_token stop) {
    std::vector<std::string> arguments{"simctl", "list", "runtimes", "available", "--json"};
    ProcessOutput output = co_await runChild(setup_.tools.xcrun.string(), std::move(arguments), 60, stop);
    co_return FleetParsing::runtimes(output.standardOutput);
}

boost::asio::awaitable<std::string> FleetService::createSimulator(std::string name, std::string deviceType,
                                                                  std::string runtime, std::stop_token stop) {
    std::string accepted = FleetParsing::checkedName(name, true);
    checkedIdentifier(deviceType);
    checkedIdentifier(runtime);
    auto choices = co_await simulatorChoices(stop);
    auto offered = std::find_if(choices.begin(), choices.end(),
                                [&](const SimulatorRuntimeChoice& choice) { return choice.id == runtime; });
    bool modelListed =
        offered != choices.end() &&
        std::any_of(offered->deviceTypes.begin(), offered->deviceTypes.end(),
                    [&](const SimulatorDeviceTypeChoice& type) { return type.id == deviceType; });
    if (!modelListed) {
        throw DeviceManagementError::invalidInput(
            "Choose a model supported by an installed Apple Simulator runtime.");
    }
    std::vector<std::string> arguments{"simctl", "create", accepted, deviceType, runtime};
    ProcessOutput output = co_await runChild(setup_.tools.xcrun.string(), std::move(arguments), 120, stop);
    std::string udid(
        text::trimUnicode(decodeUtf8Lossy(output.standardOutput), text::UnicodeSpace::whiteSpace));
    co_return checkedIdentifier(udid);
}

boost::asio::awaitable<void> FleetService::simctl(std::string verb, std::string udid, double timeout,
                                                  std::stop_token stop) {
    std::vector<std::string> arguments{"simctl", std::move(verb), checkedIdentifier(udid)};
    co_await runChild(setup_.tools.xcrun.string(), std::move(arguments), timeout, stop);
}

boost::asio::awaitable<void> FleetService::bootSimulator(std::string udid, std::stop_token stop) {
    co_await simctl("boot", std::move(udid), 120, stop);
}

boost::asio::awaitable<void> FleetService::deleteSimulator(std::string udid, std::stop_token stop) {
    co_await simctl("delete", std::move(udid), 120, stop);
}

boost::asio::awaitable<void> FleetService::deleteAVD(std::string name, std::stop_token stop) {
    std::string accepted = FleetParsing::checkedName(name, false);
    co_await avdManager({"delete", "avd", "-n", accepted}, 60, stop);
}

boost::asio::awaitable<void> FleetService::shutdownSimulator(std::string udid, std::stop_token stop) {
    co_await simctl("shutdown", std::move(udid), 120, stop);
}

boost::asio::awaitable<void> FleetService::eraseSimulator(std::string udid, std::stop_token stop) {
    co_await simctl("erase", std::move(udid), 180, stop);
}

fs::path FleetService::sdkOrRefuse() const {
    auto sdk = FleetPaths::androidSDK(setup_.tools);
    if (!sdk) {
        throw DeviceManagementError::unsupported("The Android SDK isn't installed.");
    }
    return *sdk;
}

std::vector<AndroidImageChoice> FleetService::androidImages() const {
    return FleetParsing::images(sdkOrRefuse());
}

boost::asio::awaitable<std::vector<std::string>> FleetService::androidProfiles(std::stop_token stop) {
    std::vector<std::string> arguments{"list", "device", "-c"};
    std::string output = co_await avdManager(std::move(arguments), 60, stop);
    co_return FleetParsing::profiles(output);
}

boost::asio::awaitable<void> FleetService::shutdownEmulator(std::string serial, std::stop_token stop) {
    std::vector<std::string> arguments{"-s", checkedIdentifier(serial), "emu", "kill"};
    co_await runChild(setup_.tools.adb.string(), std::move(arguments), 30, stop);
}

void FleetService::eraseAVD(const std::string& name) const {
    std::string accepted = FleetParsing::checkedName(name, false);
    fs::path folder = setup_.avdHome / (accepted + ".avd");
    fs::file_status status = fs::symlink_status(folder);
    if (status.type() == fs::file_type::not_found) {
        throw fs::filesystem_error("No such AVD", folder,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (status.type() != fs::file_type::directory) {
        throw DeviceManagementError::unsafePath(folder.string());
    }
    if (AVDGuestWipe::exists(folder / "hardware-qemu.ini.lock")) {
        throw DeviceManagementError::inUse(accepted);
    }
    AVDGuestWipe::begin(folder);
    for (std::string_view item :
         {"userdata-qemu.img", "userdata-qemu.img.qcow2", "cache.img", "cache.img.qcow2", "snapshots"}) {
        fs::path path = folder / item;
        if (AVDGuestWipe::exists(path)) {
            fs::remove_all(path); // removes a link itself, never what it points to
        }
    }
    AVDGuestWipe::finish(folder);
}

boost::asio::awaitable<std::string> FleetService::avdManager(std::vector<std::string> arguments,
                                                             double timeout, std::stop_token stop) {
    auto tool = FleetPaths::avdManager(FleetPaths::androidSDK(setup_.tools));
    if (!tool) {
        throw DeviceManagementError::unsupported(
            "Install the Android command line tools to create emulators.");
    }
    auto java =
        FleetPaths::javaHome(setup_.environment, setup_.home, setup_.studioRuntimes, setup_.systemJava);
    if (!java) {
        throw DeviceManagementError::unsupported("Creating an emulator needs Java, and none was found.");
    }
    std::map<std::string, std::string> environment(setup_.environment.begin(), setup_.environment.end());
    environment["JAVA_HOME"] = java->string();
    environment["ANDROID_AVD_HOME"] = setup_.avdHome.string();
    ProcessRequest request(tool->string(), std::move(arguments), timeout, outputCap);
    request.environment = std::move(environment);
    ProcessOutput output = co_await setup_.runner->run(std::move(request), {}, stop);
    co_return std::move(output.standardOutput);
}

boost::asio::awaitable<EmulatorHostPlan>
FleetService::emulatorHostPlan(EmulatorProfile profile, std::optional<EmulatorHostOptions> options,
                               std::optional<std::string> image, std::stop_token stop) {
    if (!setup_.performanceHelper) {
        throw DeviceManagementError::unsupported("The perfprobe helper is missing.");
    }
    std::vector<std::string> arguments{"android-host-plan", hostPlanRequest(profile, options, image)};
    ProcessRequest request(setup_.performanceHelper->string(), std::move(arguments), 5, 65536);
    ProcessOutput output = co_await setup_.runner->run(std::move(request), {}, stop);
    co_return EmulatorHostPlan::decode(output.standardOutput);
}

void FleetService::prepareAVDHome() const {
    if (!AVDGuestWipe::exists(setup_.avdHome)) {
        fs::create_directories(setup_.avdHome);
    }
    AVDProfileStore::validate(setup_.avdHome, true);
}

fs::path FleetService::unusedAVDFolder(const std::string& name) const {
    if (AVDGuestWipe::exists(setup_.avdHome)) {
        AVDProfileStore::validate(setup_.avdHome, true);
    }
    fs::path folder = setup_.avdHome / (name + ".avd");
    if (AVDGuestWipe::exists(folder) || AVDGuestWipe::exists(setup_.avdHome / (name + ".ini"))) {
        throw DeviceManagementError::invalidInput("An emulator called " + name + " already exists.");
    }
    return folder;
}

boost::asio::awaitable<std::string> FleetService::managedHardwareProfile(std::stop_token stop) {
    auto profiles = co_await androidProfiles(stop);
    if (std::find(profiles.begin(), profiles.end(), "pixel_6") != profiles.end()) {
        co_return "pixel_6";
    }
    if (profiles.empty()) {
        throw DeviceManagementError::unsupported("No Android hardware profiles are installed.");
    }
    co_return checkedIdentifier(profiles.front());
}

boost::asio::awaitable<void> FleetService::createAVD(std::string name, std::string image,
                                                     std::string hardware, EmulatorProfile profile,
                                                     std::stop_token stop) {
    std::string accepted = FleetParsing::checkedName(name, false);
    prepareAVDHome();
    fs::path folder = unusedAVDFolder(accepted);
    std::optional<EmulatorHostPlan> plan;
    if (isManaged(profile)) {
        image = selectedImage(profile, FleetParsing::images(sdkOrRefuse()), std::nullopt);
        // Tuned for the image it runs, so that the launch, which plans with the receipt's image,
        // finds the same plan.
        plan = co_await emulatorHostPlan(profile, std::nullopt, image, stop);
    } else {
        image = FleetParsing::checkedImage(image);
    }
    checkedIdentifier(hardware);
    std::vector<std::string> arguments{"create", "avd", "-n", accepted, "-k", image, "-d", hardware};
    co_await avdManager(std::move(arguments), 120, stop);
    AVDProfileStore::record(profile, accepted, image, folder, plan, std::nullopt);
}

boost::asio::awaitable<EmulatorHostPreview>
FleetService::freshPreview(std::string name, EmulatorProfile profile, EmulatorHostOptions options,
                           std::optional<std::string> image, std::stop_token stop) {
    if (!isManaged(profile)) {
        throw DeviceManagementError::invalidInput("Choose Lean or Headless to tune an emulator.");
    }
    std::string accepted = FleetParsing::checkedName(name, false);
    unusedAVDFolder(accepted);
    std::string selected = selectedImage(profile, FleetParsing::images(sdkOrRefuse()), image);
    EmulatorHostPlan plan = co_await emulatorHostPlan(profile, options, selected, stop);
    std::string hardware = co_await managedHardwareProfile(stop);
    co_return EmulatorHostPreview{accepted, profile, selected, hardware, std::move(plan), options, image};
}

boost::asio::awaitable<EmulatorHostPreview>
FleetService::previewTunedAVD(std::string name, EmulatorProfile profile, EmulatorHostOptions options,
                              std::optional<std::string> image, std::stop_token stop) {
    co_return co_await freshPreview(std::move(name), profile, options, std::move(image), stop);
}

boost::asio::awaitable<void> FleetService::createTunedAVD(EmulatorHostPreview preview, std::stop_token stop) {
    EmulatorHostPreview fresh =
        co_await freshPreview(preview.name, preview.profile, preview.options, preview.requestedImage, stop);
    if (fresh != preview) {
        throw DeviceManagementError::invalidInput(
            "The emulator setup changed. Review a new preview before creating it.");
    }
    prepareAVDHome();
    fs::path folder = unusedAVDFolder(fresh.name);
    std::vector<std::string> arguments{"create", "avd",       "-n", fresh.name,
                                       "-k",     fresh.image, "-d", fresh.hardware};
    co_await avdManager(std::move(arguments), 120, stop);
    AVDProfileStore::record(fresh.profile, fresh.name, fresh.image, folder, fresh.plan, fresh.options);
}

EmulatorProfile FleetService::emulatorProfile(const std::string& name) const {
    auto receipt = AVDProfileStore::receipt(name, setup_.avdHome);
    return receipt ? receipt->profile : EmulatorProfile::standard;
}

EmulatorTuning FleetService::emulatorTuning(const std::string& name) const {
    auto receipt = AVDProfileStore::receipt(name, setup_.avdHome);
    if (!receipt) {
        return {};
    }
    return {receipt->profile, receipt->hostOptions};
}

boost::asio::awaitable<EmulatorLaunchConfiguration>
FleetService::emulatorLaunchConfiguration(std::string name, std::stop_token stop) {
    auto receipt = AVDProfileStore::receipt(name, setup_.avdHome);
    if (!receipt || !isManaged(receipt->profile)) {
        co_return EmulatorLaunchConfiguration{};
    }
    EmulatorHostPlan plan =
        co_await emulatorHostPlan(receipt->profile, receipt->hostOptions, receipt->image, stop);
    if (receipt->hostOptions) {
        fs::path config = setup_.avdHome / (receipt->name + ".avd") / "config.ini";
        AVDProfileStore::validate(config, false);
        if (!plan.matches(AVDFiles::read(config))) {
            throw DeviceManagementError::invalidInput(
                "The emulator configuration no longer matches its saved host tuning.");
        }
    }
    co_return EmulatorLaunchConfiguration{receipt->profile, std::move(plan)};
}

fs::path FleetService::ownedSlimAVDDirectory(const std::string& name) const {
    auto receipt = AVDProfileStore::receipt(name, setup_.avdHome);
    if (!receipt || !isManaged(receipt->profile)) {
        throw DeviceManagementError::invalidInput(
            "Guest trim requires a Obrisk-owned Lean or Headless emulator.");
    }
    return setup_.avdHome / (FleetParsing::checkedName(name, false) + ".avd");
}

boost::asio::awaitable<std::string> FleetService::managedAVD(std::string name, EmulatorProfile profile,
                                                             std::stop_token stop) {
    std::string base = FleetParsing::checkedName(name, false);
    auto profileOf = [&](const std::string& avd) {
        auto receipt = AVDProfileStore::receipt(avd, setup_.avdHome);
        return receipt ? receipt->profile : EmulatorProfile::standard;
    };
    if (profileOf(base) == profile) {
        co_return base;
    }
    std::string managed =
        FleetParsing::checkedName(base + "_obrisk_" + std::string(rawValue(profile)), false);
    struct stat ignored { };
    if (::stat((setup_.avdHome / (managed + ".avd")).c_str(), &ignored) != 0) {
        std::string hardware = co_await managedHardwareProfile(stop);
        std::string image = selectedImage(profile, FleetParsing::images(sdkOrRefuse()), std::nullopt);
        co_await createAVD(managed, image, hardware, profile, stop);
        co_return managed;
    }
    if (profileOf(managed) != profile) {
        throw DeviceManagementError::invalidInput(
            "The separate managed AVD name is already used by an external or standard device.");
    }
    co_return managed;
}

boost::asio::awaitable<std::string> FleetService::slimAVD(std::string name, std::stop_token stop) {
    return managedAVD(std::move(name), EmulatorProfile::slim, std::move(stop));
}

} // namespace obrisk
