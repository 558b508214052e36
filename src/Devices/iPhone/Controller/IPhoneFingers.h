#pragma once

// The touch sink of a bridged iPhone: each touch becomes an agent-wire touch message (action,
// pointer, x and y as 0 to 65535, then 0xFFFF) handed to the bridge's input pipe, which stamps it
// with the live stream's generation. Holds no lock: the pipe's writer orders the messages.
//
//   auto fingers = std::make_shared<IPhoneFingers>(send, flush, acceptedSend);
//   co_await GesturePlayer::play(gesture, fingers, gate);
//
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "Devices/Stream/TouchSink.h"

#include <functional>
#include <stop_token>

namespace obrisk {

class IPhoneFingers final : public TouchSink {
public:
    using Send = std::function<void(AgentWire::Bytes)>;
    using Flush = std::function<boost::asio::awaitable<void>()>;
    using AcceptedSend = std::function<void(AgentWire::Bytes, std::function<void()> afterDispatch)>;

    IPhoneFingers(Send send, Flush flush, AcceptedSend acceptedSend = {});

    void dispatch(TouchAction action, std::uint8_t pointer, double x, double y,
                  const std::function<void()>& afterDispatch) override;
    void cancelAll() override;
    boost::asio::awaitable<void> flush(std::stop_token stop = {}) override;

private:
    Send send_;
    Flush flush_;
    AcceptedSend acceptedSend_;
};

} // namespace obrisk
