#include "App/Control/AgentLease.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace obrisk {

namespace agentlease_detail {

boost::asio::awaitable<void> letGo(std::shared_ptr<AgentSessions> sessions, std::string id,
                                   DeviceReservation reservation) {
    co_await sessions->letGo(std::move(id), std::move(reservation));
}

} // namespace agentlease_detail

boost::asio::awaitable<void> AgentLease::release() {
    if (opened_.shared) {
        co_return; // the session was live before the agent came and stays live after it
    }
    co_await boost::asio::co_spawn(main_,
                                   agentlease_detail::letGo(sessions_, opened_.deviceID, opened_.reservation),
                                   boost::asio::use_awaitable);
}

} // namespace obrisk
