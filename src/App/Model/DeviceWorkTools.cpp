/*
 * Gives the tools default clean-ups that do no work and confirm straight away.
 */
#include "App/Model/DeviceWorkTools.h"

namespace obrisk {

boost::asio::awaitable<bool> BuildTool::finish(std::string, Clock::Duration, OneShot<>) {
    co_return true;
}

boost::asio::awaitable<bool> NetworkUse::finish(std::string, ManagedPlatform) {
    co_return true;
}

} // namespace obrisk
