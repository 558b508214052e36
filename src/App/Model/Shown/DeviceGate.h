#pragma once

// The one gate between the app's panels and commands and the shown device's controller: the
// controller while the device is live (and no quit or Disconnect All runs), why a feature is
// unavailable, and the refusals each device's controller gave, which only grow.
//
//   co_await model.gate().control(ControlFeature::typing, [text](std::shared_ptr<DeviceController> c) {
//       return c->type(text);
//   });
//   model.gate().attempt(ControlFeature::typing, work);   // fire and forget: a failure becomes the notice
//
// Part of the app model (DevicesModel); main executor only. Moderately heavy: pulls Boost.Asio's
// awaitable.

#include "App/Model/ControlFeature.h"
#include "App/Model/ModelField.h"
#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceEnvironmentController.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace obrisk {

class BackgroundWork;
class SessionTeardown;
class SessionsModel;
class ShownDeviceModel;

class DeviceController;

class DeviceGate {
public:
    // What the part works with, handed over by the model that owns it.
    struct Uses {
        BackgroundWork& background;
        SessionsModel& sessions;
        ShownDeviceModel& shown;
        SessionTeardown& teardown;
    };

    // Per device, the features its controller refused, with the controller's message. Only grows.
    using UnsupportedFeatures = std::map<std::string, std::map<ControlFeature, std::string>>;
    using ControllerWork = std::function<boost::asio::awaitable<void>(std::shared_ptr<DeviceController>)>;

    static constexpr std::string_view connectFirst = "Connect a device first.";
    static constexpr std::string_view noControlYet = "This device doesn't offer control yet.";
    static constexpr std::string_view notOfferedYet = "This device doesn't offer this yet.";

    explicit DeviceGate(Uses uses) : uses_(uses) { }

    ModelField<UnsupportedFeatures, DeviceGate> unsupported;
    void recordUnsupported(const std::string& id, ControlFeature feature, const std::string& message);

    // The device selected now, in whatever phase: a tool keeps what it set on a device under this.
    std::optional<std::string> selectedID() const;
    // The controller of the selected live session, while no quit or Disconnect All runs.
    std::shared_ptr<DeviceController> selectedController() const;
    // Runs `work(controller)` on the selected device's controller for a feature. No controller:
    // ControlError unsupported with unsupportedReason's text. A refusal (ControlError unsupported)
    // is recorded under the device selected when the call began and passed on; other failures
    // pass unchanged.
    template <class Work>
    auto control(ControlFeature feature, Work work)
        -> std::invoke_result_t<Work&, std::shared_ptr<DeviceController>>;
    // The same for controllers that also offer the environment operations.
    template <class Work>
    auto environment(ControlFeature feature, Work work)
        -> std::invoke_result_t<Work&, std::shared_ptr<DeviceEnvironmentController>>;
    // Fire and forget: a failure becomes the notice.
    void attempt(ControlFeature feature, ControllerWork work);
    // Why the feature is unavailable on the shown device; none when it is available.
    std::optional<std::string> unsupportedReason(ControlFeature feature) const;
    // "<selected id>#<surface generation>" while a device is shown live: panels reload when it changes.
    std::optional<std::string> liveKey() const;
    // Calls `changed` after each change of what the live key is made of: the shown device, its
    // phase and surface, and the app quitting or disconnecting all devices.
    [[nodiscard]] Subscription observeLiveKey(std::function<void()> changed) const;

private:
    struct ControlTarget {
        std::string id;
        std::shared_ptr<DeviceController> controller;
    };
    ControlTarget controlTarget(ControlFeature feature) const;
    [[noreturn]] void controlFailed(const std::string& id, ControlFeature feature, std::exception_ptr error);
    // Task bodies take everything by value: a task's lambda may be gone before its coroutine ends.
    boost::asio::awaitable<void> attemptBody(ControlFeature feature, ControllerWork work);

    Uses uses_;
};

template <class Work>
auto DeviceGate::control(ControlFeature feature, Work work)
    -> std::invoke_result_t<Work&, std::shared_ptr<DeviceController>> {
    ControlTarget target = controlTarget(feature);
    std::exception_ptr failure;
    try {
        co_return co_await work(target.controller);
    } catch (...) {
        failure = std::current_exception();
    }
    controlFailed(target.id, feature, failure);
}

template <class Work>
auto DeviceGate::environment(ControlFeature feature, Work work)
    -> std::invoke_result_t<Work&, std::shared_ptr<DeviceEnvironmentController>> {
    auto inRole = [&work](std::shared_ptr<DeviceController> controller) {
        auto role = std::dynamic_pointer_cast<DeviceEnvironmentController>(controller);
        if (!role) {
            throw ControlError::unsupported(std::string(notOfferedYet));
        }
        return work(std::move(role));
    };
    co_return co_await control(feature, std::move(inRole));
}

} // namespace obrisk
