// The creation side of the fleet tool: the new-device form's choices and its one creation at a time.

#include "App/Model/Coordinator/FleetTool.h"

#include "DeviceManagement/FleetService.h"
#include "Devices/Common/ErrorText.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Offload.h"
#include "Runtime/OneShot.h"
#include "Runtime/Text.h"
#include "Runtime/UUID.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

namespace obrisk {

namespace fleetCreateDetail {

// Blanks and line breaks at both ends go: the AVD manager would keep them in the folder name.
std::string trimmedName(const std::string& name) {
    return std::string(text::trimUnicode(name, text::UnicodeSpace::whiteSpace));
}

// A list being read: its value once read, or an empty one with the reason it could not be.
template <class T>
struct Loaded {
    T value{};
    std::optional<std::string> failure;
};

// Starts `load` now on `executor`; the latch settles when it ends. The service stays alive until then,
// also when the one waiting has gone.
template <class T>
OneShot<Loaded<T>> started(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> load,
                           std::shared_ptr<FleetService> fleet) {
    OneShot<Loaded<T>> read;
    boost::asio::co_spawn(executor, std::move(load), [read, fleet](std::exception_ptr failure, T value) {
        read.settle(failure ? Loaded<T>{{}, errorText(failure)} : Loaded<T>{std::move(value), std::nullopt});
    });
    return read;
}

} // namespace fleetCreateDetail

boost::asio::awaitable<void> FleetTool::loadChoices() {
    createError.set(std::nullopt);
    std::shared_ptr<FleetService> fleet = sharedService();
    std::shared_ptr<bool> alive = alive_;
    // The three lists come from three slow tools (simctl, the SDK folder, avdmanager's Java): they are
    // read side by side, and each list shows as soon as it and the ones above it in the form are in.
    auto executor = co_await boost::asio::this_coro::executor;
    auto runtimesRead = fleetCreateDetail::started(executor, fleet->simulatorChoices(), fleet);
    std::function<std::vector<AndroidImageChoice>()> readImages = [fleet] { return fleet->androidImages(); };
    auto imagesRead =
        fleetCreateDetail::started(executor, offload(std::move(readImages), "android images"), fleet);
    auto profilesRead = fleetCreateDetail::started(executor, fleet->androidProfiles(), fleet);
    // A missing tool or SDK leaves its list empty: the form says nothing is installed.
    fleetCreateDetail::Loaded<std::vector<SimulatorRuntimeChoice>> foundRuntimes =
        co_await runtimesRead.value();
    if (!*alive) {
        co_return;
    }
    runtimes.set(std::move(foundRuntimes.value));
    fleetCreateDetail::Loaded<std::vector<AndroidImageChoice>> foundImages = co_await imagesRead.value();
    if (!*alive) {
        co_return;
    }
    images.set(std::move(foundImages.value));
    fleetCreateDetail::Loaded<std::vector<std::string>> foundProfiles = co_await profilesRead.value();
    if (!*alive) {
        co_return;
    }
    profiles.set(std::move(foundProfiles.value));
    profilesProblem.set(std::move(foundProfiles.failure));
}

void FleetTool::create(std::optional<std::string> openingEmulator, Work work) {
    if (isCreating.get()) {
        return;
    }
    isCreating.set(true);
    createError.set(std::nullopt);
    std::string key = UUID::random().lowerText();
    std::shared_ptr<bool> alive = alive_;
    MainTask task = MainTask::start(
        mainExecutor().executor(),
        [this, alive, key, openingEmulator, work = std::move(work)](std::stop_token stop) {
            return runCreation(alive, key, openingEmulator, work, stop);
        },
        "fleet create");
    inFlight[key] = task.done();
}

boost::asio::awaitable<void> FleetTool::runCreation(std::shared_ptr<bool> alive, std::string key,
                                                    std::optional<std::string> openingEmulator, Work work,
                                                    std::stop_token stop) {
    std::exception_ptr failure = co_await failureOf(std::move(work), stop);
    if (!*alive) {
        co_return;
    }
    if (failure) {
        createError.set(errorText(failure));
        isCreating.set(false);
        inFlight.erase(key);
        co_return;
    }
    if (isLinked()) {
        co_await links_.refresh();
        if (!*alive) {
            co_return;
        }
    }
    showsCreate.set(false);
    if (openingEmulator && isLinked()) {
        std::optional<DeviceTarget> made;
        for (const DeviceTarget& row : links_.rows()) {
            if (row.id == "avd:" + *openingEmulator) {
                made = row;
                break;
            }
        }
        if (made) {
            links_.select(*made);
        } else {
            links_.setNotice("Created " + *openingEmulator + ". Refresh Devices to open it.");
        }
    }
    isCreating.set(false);
    inFlight.erase(key);
}

void FleetTool::createSimulator(std::string name, std::string deviceType, std::string runtime) {
    std::shared_ptr<FleetService> fleet = sharedService();
    create(std::nullopt,
           [fleet, name, deviceType, runtime](std::stop_token stop) -> boost::asio::awaitable<void> {
               co_await fleet->createSimulator(name, deviceType, runtime, stop);
           });
}

void FleetTool::createEmulator(std::string name, std::string image, std::string profile,
                               EmulatorProfile emulatorProfile, bool startWhenReady) {
    std::string trimmed = fleetCreateDetail::trimmedName(name);
    std::shared_ptr<FleetService> fleet = sharedService();
    std::optional<std::string> opening = startWhenReady ? std::optional(trimmed) : std::nullopt;
    create(opening,
           [this, fleet, trimmed, image, profile,
            emulatorProfile](std::stop_token stop) -> boost::asio::awaitable<void> {
               std::function<boost::asio::awaitable<void>()> step = [fleet, trimmed, image, profile,
                                                                     emulatorProfile, stop] {
                   return fleet->createAVD(trimmed, image, profile, emulatorProfile, stop);
               };
               co_await underClaim(DeviceOwnership::resource(ControlPlatform::android, trimmed),
                                   std::move(step));
           });
}

void FleetTool::createManagedEmulator(std::string name, std::string image, EmulatorProfile profile,
                                      EmulatorHostOptions options, bool startWhenReady) {
    std::string trimmed = fleetCreateDetail::trimmedName(name);
    std::shared_ptr<FleetService> fleet = sharedService();
    std::optional<std::string> opening = startWhenReady ? std::optional(trimmed) : std::nullopt;
    create(opening,
           [this, fleet, trimmed, image, profile,
            options](std::stop_token stop) -> boost::asio::awaitable<void> {
               std::function<boost::asio::awaitable<void>()> step = [fleet, trimmed, image, profile, options,
                                                                     stop]() -> boost::asio::awaitable<void> {
                   EmulatorHostPreview preview =
                       co_await fleet->previewTunedAVD(trimmed, profile, options, image, stop);
                   co_await fleet->createTunedAVD(std::move(preview), stop);
               };
               co_await underClaim(DeviceOwnership::resource(ControlPlatform::android, trimmed),
                                   std::move(step));
           });
}

} // namespace obrisk
