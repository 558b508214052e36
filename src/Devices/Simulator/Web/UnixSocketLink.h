#pragma once

// The web inspector link over a Unix-domain stream socket.
//
//   auto link = UnixSocketLink::make(executor, "/tmp/.../webinspectord.socket");   // never fails
//   co_await link->send(frame);
//   std::string chunk = co_await link->receive();   // 1 to 65536 bytes
//   link->close();                                  // a receive still waiting then fails
//
// A socket that cannot be reached shows up as a failing send or receive. Send and receive may be
// awaited from different coroutines at once: both run on the link's own strand.

#include "Devices/Simulator/Web/WebInspectorLink.h"
#include "Runtime/Executors.h"

#include <memory>
#include <string>
#include <string_view>

namespace obrisk {

class UnixSocketLink final : public WebInspectorLink {
public:
    static constexpr std::size_t receiveLimit = 65536;
    static constexpr std::string_view closedText = "The web inspector closed.";

    static std::shared_ptr<UnixSocketLink> make(const Executor& executor, const std::string& path);
    ~UnixSocketLink() override;

    boost::asio::awaitable<void> send(std::string bytes) override;
    boost::asio::awaitable<std::string> receive() override;
    void close() override;

    struct State;

private:
    explicit UnixSocketLink(std::shared_ptr<State> state) : state_(std::move(state)) { }
    std::shared_ptr<State> state_;
};

} // namespace obrisk
