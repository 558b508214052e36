// Screenshots and recordings of live devices.

#include "App/Model/DevicesModel.h"

namespace obrisk {

boost::asio::awaitable<void> DevicesModel::stopRecording(std::string, std::shared_ptr<DeviceController>) {
    co_return;
}

} // namespace obrisk
