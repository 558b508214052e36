#include "App/Model/DeviceWorkTools.h"

namespace obrisk {

boost::asio::awaitable<bool> AppsTool::finish(ManagedPlatform, Clock::Duration, OneShot<>) {
    co_return true;
}

boost::asio::awaitable<bool> BuildTool::finish(std::string, Clock::Duration, OneShot<>) {
    co_return true;
}

boost::asio::awaitable<bool> NetworkTool::finish(std::string, ManagedPlatform) {
    co_return true;
}

boost::asio::awaitable<bool> ConditionsTool::restore(std::string, std::shared_ptr<DeviceController>) {
    co_return true;
}

} // namespace obrisk
