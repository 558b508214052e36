#include "App/Model/Shown/EngagedDeviceTask.h"

#include "App/Model/DevicesModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "Runtime/MainExecutor.h"

namespace obrisk {

EngagedDeviceTask::EngagedDeviceTask(DevicesModel& model, Engagement engagement, MainTask::Body body,
                                     std::string what)
    : model_(model), engagement_(std::move(engagement)), body_(std::move(body)), what_(std::move(what)) {
    auto followed = [this] { follow(); };
    watches_.push_back(model_.shown().selectedID.observe([followed](const auto&) { followed(); }));
    watches_.push_back(model_.shown().phase.observe([followed](const auto&) { followed(); }));
    watches_.push_back(model_.shown().surfaceGeneration.observe([followed](const auto&) { followed(); }));
    watches_.push_back(engagement_.observe(followed));
    follow();
}

EngagedDeviceTask::~EngagedDeviceTask() {
    watches_.clear();
    task_.cancel();
}

void EngagedDeviceTask::follow() {
    std::optional<std::string> key = engagement_.engaged() ? model_.gate().liveKey() : std::nullopt;
    if (task_ && key == key_) {
        return;
    }
    key_ = key;
    task_.cancel();
    task_ = MainTask::start(
        model_.main().executor(),
        [this](std::stop_token stop) -> boost::asio::awaitable<void> {
            if (engagement_.engaged()) {
                co_await body_(stop);
            }
        },
        what_);
}

} // namespace obrisk
