#include "Devices/Android/Controller/AndroidTouchHelper.h"

#include "DeviceControl/Protocol/ControlErrors.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace obrisk {

AndroidTouchHelper::AndroidTouchHelper(AndroidHelper& helper, boost::asio::any_io_executor executor)
    : helper_(helper), executor_(std::move(executor)) { }

std::optional<AndroidHelper::Op> AndroidTouchHelper::operationOf(std::uint8_t wireByte) noexcept {
    for (auto op = static_cast<std::uint8_t>(AndroidHelper::Op::touchEvent);
         op <= static_cast<std::uint8_t>(AndroidHelper::Op::notificationRemoval); ++op) {
        if (AndroidHelper::wireByte(static_cast<AndroidHelper::Op>(op)) == wireByte) {
            return static_cast<AndroidHelper::Op>(op);
        }
    }
    return std::nullopt;
}

void AndroidTouchHelper::post(std::uint8_t operation, AgentWire::Bytes body) {
    if (auto op = operationOf(operation)) {
        helper_.post(*op, body);
    }
}

void AndroidTouchHelper::call(std::uint8_t operation, AgentWire::Bytes body, std::chrono::nanoseconds limit) {
    auto op = operationOf(operation);
    if (!op) {
        throw ControlError::failed("The device helper has no operation " + std::to_string(operation) + ".");
    }
    AndroidHelper& helper = helper_;
    auto reply = boost::asio::co_spawn(
        executor_,
        [&helper, op = *op, body = std::move(body), limit]() -> boost::asio::awaitable<void> {
            co_await helper.call(op, body, limit);
        },
        boost::asio::use_future);
    reply.get();
}

} // namespace obrisk
