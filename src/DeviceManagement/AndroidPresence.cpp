#include "DeviceManagement/AndroidPresence.h"

#include "DeviceManagement/TextRules.h"
#include "EmulatorGRPC/EmulatorEndpoint.h"
#include "EmulatorGRPC/EmulatorMessages.h"
#include "EmulatorGRPC/GRPCConnection.h"
#include "Runtime/Cancellation.h"
#include "Runtime/Offload.h"

#include <boost/asio/use_awaitable.hpp>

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
        // The status call and the connection's close block: both are offloaded, and the coroutine
        // resumes on its executor once the connection is closed.
        EmulatorEndpoint found = *endpoint;
        std::function<bool()> status = [found] {
            try {
                auto connection = GRPCConnection::connect(found.port, found.token);
                bool replied =
                    connection->unaryWait(EmulatorMessages::getStatus, {}, statusLimit).has_value();
                connection->close();
                return replied;
            } catch (const GRPCConnection::Failed&) {
                return false;
            }
        };
        answered = co_await offload(std::move(status), "adb.presence");
    }
    if (answered) {
        co_return true;
    }
    co_return co_await isPresent(std::move(serial), std::move(listDevices), clock, routes, stop);
}

} // namespace obrisk
