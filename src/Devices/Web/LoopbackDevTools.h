#pragma once

// The two clients of a DevTools server behind a loopback port (an adb forward of a page's socket):
// a one-shot GET of a small document (the page list, the browser's version) and a WebSocket to one
// page's endpoint, which carries the protocol messages.
//
//   std::string list = co_await LoopbackDevTools::get(executor, port, "/json/list", 3s);
//   std::shared_ptr<CDPTransport> page = LoopbackDevTools::webSocket(executor, port, targetID);
//
// The GET reads the answer by its Content-Length and stops there: the server keeps the connection
// open, so reading to the end of the stream would wait for the time-out. Its failures, whatever
// they are (refused port, time-out, a status other than 200, an answer that is no HTTP, or one
// still incomplete past 8 MiB), are ControlError unavailable "The page inspector on port <port>
// didn't answer.".

#include "Devices/Web/CDPTransport.h"
#include "Runtime/Clock.h"
#include "Runtime/Executors.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace obrisk {

namespace LoopbackDevTools {

inline constexpr std::size_t receiveSize = 65536;
inline constexpr std::size_t bufferCeiling = std::size_t{8} << 20;
inline constexpr std::string_view closedText = "The page's inspector connection has closed.";

boost::asio::awaitable<std::string> get(Executor executor, std::uint16_t port, std::string path,
                                        Clock::Duration timeout, Clock& clock = Clock::live());
// A started WebSocket to "/devtools/page/<target>"; the handshake goes on while it is used. A
// target that could not form the address is ControlError notFound "That pageId isn't one from
// device_web_pages.".
std::shared_ptr<CDPTransport> webSocket(const Executor& executor, std::uint16_t port,
                                        const std::string& target);

} // namespace LoopbackDevTools

} // namespace obrisk
