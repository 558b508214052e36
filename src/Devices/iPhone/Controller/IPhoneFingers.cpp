#include "IPhoneFingers.h"

namespace obrisk {

IPhoneFingers::IPhoneFingers(Send send, Flush flush, AcceptedSend acceptedSend)
    : send_(std::move(send)), flush_(std::move(flush)), acceptedSend_(std::move(acceptedSend)) { }

void IPhoneFingers::dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                             const std::function<void()>& afterDispatch) {
    if (acceptedSend_) {
        acceptedSend_(AgentWire::touch(action, pointer, x, y), afterDispatch);
        return;
    }
    if (send_) {
        send_(AgentWire::touch(action, pointer, x, y));
    }
    if (afterDispatch) {
        afterDispatch();
    }
}

void IPhoneFingers::cancelAll() {
    if (send_) {
        send_(AgentWire::touch(TouchAction::cancel, 0, 0, 0));
    }
}

boost::asio::awaitable<void> IPhoneFingers::flush(std::stop_token) {
    if (flush_) {
        co_await flush_();
    }
}

} // namespace obrisk
