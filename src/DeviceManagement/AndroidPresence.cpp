#include "DeviceManagement/AndroidPresence.h"

#include "DeviceManagement/TextRules.h"
#include "Runtime/Cancellation.h"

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

} // namespace obrisk
