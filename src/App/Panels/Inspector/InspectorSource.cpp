#include "App/Panels/Inspector/InspectorSource.h"

#include "App/Model/DevicesModel.h"

namespace obrisk {

std::optional<std::string> ModelInspectorSource::unsupportedReason() const {
    return model_.unsupportedReason(ControlFeature::inspector);
}

boost::asio::awaitable<ControlNode> ModelInspectorSource::read(Read read) {
    co_return co_await model_.control(ControlFeature::inspector, read);
}

std::optional<std::string> ModelInspectorSource::liveKey() const {
    return model_.liveKey();
}

bool ModelInspectorSource::selectedIsPoppedOut() const {
    return model_.selectedIsPoppedOut();
}

bool ModelInspectorSource::isStageVisible() const {
    return model_.isStageVisible.get();
}

std::shared_ptr<DeviceSurface> ModelInspectorSource::currentSurface() const {
    return model_.currentSurface();
}

} // namespace obrisk
