#include "App/Model/Shown/EngagedDeviceTask.h"

#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

EngagedDeviceTask::EngagedDeviceTask(ShownDeviceParts device, Engagement engagement, MainTask::Body body,
                                     std::string what)
    : device_(device), engagement_(std::move(engagement)), body_(std::move(body)), what_(std::move(what)) {
    auto followed = [this] { follow(); };
    watches_.push_back(device_.shown.selectedID.observe([followed](const auto&) { followed(); }));
    watches_.push_back(device_.shown.phase.observe([followed](const auto&) { followed(); }));
    watches_.push_back(device_.shown.surfaceGeneration.observe([followed](const auto&) { followed(); }));
    watches_.push_back(engagement_.observe(followed));
    follow();
}

EngagedDeviceTask::~EngagedDeviceTask() {
    watches_.clear();
    task_.cancel();
}

void EngagedDeviceTask::follow() {
    std::optional<std::string> key = engagement_.engaged() ? device_.gate.liveKey() : std::nullopt;
    if (task_ && key == key_) {
        return;
    }
    key_ = key;
    task_.cancel();
    task_ = MainTask::start(
        device_.main.executor(),
        [this](std::stop_token stop) -> boost::asio::awaitable<void> {
            if (engagement_.engaged()) {
                co_await body_(stop);
            }
        },
        what_);
}

} // namespace obrisk
