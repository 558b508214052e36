#pragma once

// What the Crashes tab needs of the app: the key of the device shown live (it changes with the
// device and with each new picture of it; none while nothing is live), the shown device's
// controller, a call when either changes, and where a report is to be saved. ModelCrashReportsSource
// is the central model's; QtCrashSavePicker asks the person with the toolkit's file dialog; tests
// script their own.
//
//   auto source = std::make_shared<ModelCrashReportsSource>(model.shownParts());
//   Subscription watch = source->observe([&] { panel.follow(); });
//
// Main thread only. Moderately heavy: pulls Boost.Asio's awaitable.

#include "App/Model/Shown/ShownDeviceParts.h"
#include "Runtime/Observable.h"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obrisk {

class DeviceController;

class CrashReportsSource {
public:
    virtual ~CrashReportsSource() = default;
    virtual std::optional<std::string> liveKey() const = 0;
    virtual std::shared_ptr<DeviceController> selectedController() const = 0;
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;
};

// Where to save a file: the person's answer, none when they cancelled.
class CrashSavePicker {
public:
    virtual ~CrashSavePicker() = default;
    virtual boost::asio::awaitable<std::optional<std::filesystem::path>>
    chooseFile(std::string suggestedName) = 0;
};

class ModelCrashReportsSource final : public CrashReportsSource {
public:
    explicit ModelCrashReportsSource(ShownDeviceParts shown) : shown_(shown) { }

    std::optional<std::string> liveKey() const override;
    std::shared_ptr<DeviceController> selectedController() const override;
    Subscription observe(std::function<void()> changed) override;

private:
    ShownDeviceParts shown_;
};

} // namespace obrisk
