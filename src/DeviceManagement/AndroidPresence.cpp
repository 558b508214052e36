#include "DeviceManagement/AndroidPresence.h"

#include "DeviceManagement/TextRules.h"
#include "EmulatorGRPC/EmulatorEndpoint.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "Runtime/Cancellation.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

namespace obrisk {

boost::asio::awaitable<bool> AndroidPresence::isPresent(std::string serial, DeviceList listDevices,
                                                        Clock& clock, const AdbRoutes& routes,
                                                        std::stop_token stop) {
    for (int attempt = 0;; ++attempt) {
        std::string output;
        try {
            output = co_await listDevices(listTimeout);
        } catch (...) {
            co_return true; // the bridge could not tell: assume the device is there
        }
        std::string text = decodeUtf8Lossy(output);
        for (std::string_view line : nonEmptyLines(text)) {
            auto words = adbWords(line);
            // Read afresh for each line: a route chosen meanwhile counts.
            if (!words.empty() && routes.tokens(serial).contains(std::string(words[0]))) {
                co_return true;
            }
        }
        if (attempt == runs - 1) {
            co_return false;
        }
        try {
            co_await clock.sleep(pause, stop);
        } catch (const Cancelled&) {
            co_return true;
        }
    }
}

boost::asio::awaitable<bool> AndroidPresence::emulatorIsPresent(std::string serial, DeviceList listDevices,
                                                                Clock& clock,
                                                                std::filesystem::path discoveryFolder,
                                                                const AdbRoutes& routes,
                                                                std::stop_token stop) {
    std::optional<EmulatorEndpoint> endpoint = EmulatorEndpoint::find(serial, discoveryFolder);
    bool answered = false;
    if (endpoint) {
        // The status call and the connection's close block their thread: both run on one of their
        // own, and the coroutine resumes on its executor once the connection is closed.
        answered = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
            [endpoint = *endpoint](auto handler) {
                std::thread([handler = std::move(handler), endpoint]() mutable {
                    bool replied = false;
                    try {
                        auto connection = GRPCConnection::connect(endpoint.port, endpoint.token);
                        replied =
                            connection->unaryWait(EmulatorMessages::getStatus, {}, statusLimit).has_value();
                        connection->close();
                    } catch (const GRPCConnection::Failed&) {
                        replied = false;
                    }
                    auto executor = boost::asio::get_associated_executor(handler);
                    boost::asio::post(
                        executor, [handler = std::move(handler), replied]() mutable { handler(replied); });
                }).detach();
            },
            boost::asio::use_awaitable);
    }
    if (answered) {
        co_return true;
    }
    co_return co_await isPresent(std::move(serial), std::move(listDevices), clock, routes, stop);
}

} // namespace obrisk
